// A program as a child process tied to the test's life, with its input, output and error under
// the test's control: vestrel-cli for its tests, and under TSimChild, vestrel-sim.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A program started with its standard output and error on pipes (or its error on a given
// descriptor), its environment this process's with `env` entries NAME=VALUE added and the
// names in `unset` removed. It gets SIGTERM if the test process dies.
class TProcess {
 public:
  struct TSpawn {
    std::vector<std::string> Argv;
    std::vector<std::string> Env;
    std::vector<std::string> Unset;
    bool StdinPipe = false;  // otherwise standard input is StdinFd, or else /dev/null
    int StdinFd = -1;        // a terminal's, for a program that asks whether it has one
    int StdoutFd = -1;       // otherwise a pipe
    int StderrFd = -1;       // otherwise a pipe
  };
  explicit TProcess(const TSpawn& spawn);
  ~TProcess();  // SIGKILL if still running
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // The first line on its standard output, without the newline; "" when none comes in time.
  std::string FirstLine(int timeoutMs);
  void WriteStdin(const std::string& text);
  void Signal(int sig);
  // Collects its output until it exits; its exit code, or nullopt when it is still running
  // after the time (or was ended by a signal). Once it has ended, the same answer at once.
  std::optional<int> Wait(int timeoutMs);
  // Takes what its output pipes hold now, without waiting, so that it never blocks on them.
  void Drain();

  pid_t Id() const { return Pid; }

  std::string Out;
  std::string Err;

 private:
  void Collect(int timeoutMs);
  pid_t Pid = -1;
  int InFd = -1, OutFd = -1, ErrFd = -1;
  bool Reaped = false;
  std::optional<int> Code;
};
