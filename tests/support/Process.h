// A program as a child process tied to the test's life, with its input, output and error under
// the test's control: vestrel-cli for its tests, vestrel-sim under TSimChild, and for the
// benchmarks the window programs, the X server and every program they time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A program started with its standard output and error on pipes (or its error on a given
// descriptor, or appended to a file), its environment this process's with `env` entries
// NAME=VALUE added and the names in `unset` removed. It gets SIGTERM if the test process dies.
class TProcess {
 public:
  struct TSpawn {
    std::vector<std::string> Argv;  // Argv[0] is looked up in PATH unless it holds a '/'
    std::vector<std::string> Env;
    std::vector<std::string> Unset;
    bool StdinPipe = false;  // otherwise standard input is StdinFd, or else /dev/null
    int StdinFd = -1;        // a terminal's, for a program that asks whether it has one
    int StdoutFd = -1;       // otherwise a pipe
    int StderrFd = -1;       // otherwise StderrFile, or else a pipe
    std::string StderrFile;  // appended to, so that a trace never fills a pipe nobody reads
  };
  explicit TProcess(const TSpawn& spawn);  // throws when it cannot be started
  ~TProcess();                             // Stop()
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // NowNs() just before the spawn, to set against a time the program reports itself.
  int64_t SpawnedNs() const { return Spawned; }
  // The first line on its standard output, without the newline; "" when none comes in time.
  std::string FirstLine(int timeoutMs);
  // The next line on its standard output not yet taken by ReadLine or WaitFor; nullopt at the
  // deadline or at the end of its output.
  std::optional<std::string> ReadLine(int timeoutMs);
  // Takes lines until one starts with `prefix`, and returns that one; nullopt as ReadLine.
  std::optional<std::string> WaitFor(const std::string& prefix, int timeoutMs);
  void WriteStdin(const std::string& text);  // throws when it cannot
  void Signal(int sig);
  // Collects its output until it exits; its exit code, or nullopt when it is still running
  // after the time (or was ended by a signal). Once it has ended, the same answer at once.
  // The end is seen the moment it comes (its pidfd is polled), so a span up to it is exact.
  std::optional<int> Wait(int timeoutMs);
  // SIGTERM, then SIGKILL if it has not gone after graceMs; an X server tidies up on SIGTERM.
  void Stop(int graceMs = 3000);
  // Takes what its output pipes hold now, without waiting, so that it never blocks on them.
  void Drain();

  pid_t Id() const { return Pid; }
  // The signal that ended it (WTERMSIG), once Wait has seen it end by one; 0 otherwise.
  int EndedBy() const { return EndSignal; }

  std::string Out;
  std::string Err;

 private:
  // Reads whatever comes on the pipes within the time; with untilExit, returns early when the
  // program ends as well.
  void Collect(int timeoutMs, bool untilExit = false);
  // Reads until Out holds a newline at or after `from`; its position, or npos.
  size_t LineEnd(size_t from, int timeoutMs);
  pid_t Pid = -1;
  int PidFd = -1;
  int InFd = -1, OutFd = -1, ErrFd = -1;
  int64_t Spawned = 0;
  size_t Taken = 0;  // Out up to here has been handed out by ReadLine
  bool Reaped = false;
  std::optional<int> Code;
  int EndSignal = 0;
};
