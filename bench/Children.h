// The window programs and the X server as child processes of the benchmark (the simulator
// comes from the test support's TSimChild), each with a pipe to its standard input and one
// from its standard output, its standard error appended to a log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TChild {
 public:
  // argv[0] is looked up in PATH unless it holds a '/'; `env` entries NAME=VALUE are added to,
  // or replace, this process's environment.
  TChild(const std::vector<std::string>& argv, const std::string& stderrPath,
         const std::vector<std::string>& env = {});
  ~TChild();  // SIGTERM, then SIGKILL if it will not go
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  pid_t Pid() const { return pid_; }
  int64_t SpawnedNs() const { return spawnedNs_; }  // just before the spawn
  // The next line of its standard output, without the newline; nullopt at the deadline or at
  // the end of its output.
  std::optional<std::string> ReadLine(int timeoutMs);
  // Reads lines until one starts with `prefix`; returns it, or nullopt.
  std::optional<std::string> WaitFor(const std::string& prefix, int timeoutMs);
  void WriteLine(const std::string& line);
  // Waits for it to end by itself; its exit status, or nullopt after the time.
  std::optional<int> Wait(int timeoutMs);
  void Stop();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int64_t spawnedNs_ = 0;
  std::string buffered_;
};

// CPU time of every thread of a process, in nanoseconds; -1 when it cannot be read.
int64_t ProcessCpuNs(pid_t pid);
// Voluntary context switches of every thread: how often it went to sleep, so how often it woke.
int64_t ProcessSleeps(pid_t pid);
// Resident set size in kB; -1 when unknown.
int64_t ProcessRssKb(pid_t pid);
