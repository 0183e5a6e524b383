// What the vestrel-cli suites share: the program run as a script runs it, and the simulator.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Process.h"
#include "SimChild.h"

struct TRun {
  std::optional<int> Code;
  std::string Out, Err;
  int Signal = 0;  // what ended it, when a signal did
};

// The program as a script runs it: no VESTREL_PORT unless the case gives one, no terminal.
// The suite keeps no journal unless a case names one (RecordingCli).
inline TRun Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                int stdoutFd = -1, const std::vector<std::string>& unset = {}) {
  TProcess::TSpawn s;
  s.StdoutFd = stdoutFd;
  s.Argv = {VESTREL_CLI_PATH};
  s.Argv.insert(s.Argv.end(), args.begin(), args.end());
  s.Env = env;
  s.Unset = {"VESTREL_PORT"};
  s.Unset.insert(s.Unset.end(), unset.begin(), unset.end());
  TProcess p(s);
  TRun r;
  r.Code = p.Wait(20000);
  r.Signal = p.EndedBy();
  r.Out = p.Out;
  r.Err = p.Err;
  return r;
}

// The program keeping its records in journal.
inline TRun RecordingCli(const std::string& journal, const std::vector<std::string>& args,
                         std::vector<std::string> env = {}) {
  env.push_back("VESTREL_RECORDS=" + journal);
  return Cli(args, env, -1, {"VESTREL_NO_RECORD"});
}

inline std::vector<std::string> With(std::vector<std::string> head,
                                     const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The simulator and the port it made.
struct TSim {
  explicit TSim(const std::vector<std::string>& args) : Child(args), Port(Child.PortLine()) {
    if (Port.empty()) throw std::runtime_error("vestrel-sim did not start");
  }
  TSimChild Child;
  std::string Port;
};

inline std::string Show(const TRun& r) {
  return "exit " + (r.Code ? std::to_string(*r.Code) : std::string("none")) +
         (r.Signal != 0 ? " (signal " + std::to_string(r.Signal) + ")" : std::string()) +
         "\nstdout:\n" + r.Out + "stderr:\n" + r.Err;
}
