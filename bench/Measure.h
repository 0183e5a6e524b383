// What the process figures are made of, for every part that starts programs and watches them:
// a process's CPU time, wake-ups and memory from /proc, a span over several processes, the
// window programs and their last words, and X servers of our own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "Process.h"

struct TBenchConfig;
struct TResults;

// CPU time of every thread of a process, in nanoseconds; -1 when it cannot be read.
int64_t ProcessCpuNs(pid_t pid);
// Voluntary context switches of every thread: how often it went to sleep, so how often it woke.
int64_t ProcessSleeps(pid_t pid);
// Resident set size in kB; -1 when unknown.
int64_t ProcessRssKb(pid_t pid);
void SleepUntil(int64_t ns);

struct TCpuUse {
  double Percent = 0;  // of one core
  double WakeupsPerSec = 0;
};

// What processes used of the machine over one span, all read at its two ends.
class TSpan {
 public:
  explicit TSpan(std::vector<pid_t> pids) : Pids(std::move(pids)), Start(NowNs()) {
    for (pid_t p : Pids) {
      Cpu0.push_back(ProcessCpuNs(p));
      Sleeps0.push_back(ProcessSleeps(p));
    }
  }
  int64_t StartNs() const { return Start; }
  // Each process's use from the start until now, in the order given; and the span's length.
  std::vector<TCpuUse> End(double& seconds) const {
    const double span = static_cast<double>(NowNs() - Start);
    seconds = span / 1e9;
    std::vector<TCpuUse> use;
    for (size_t i = 0; i < Pids.size(); ++i)
      use.push_back({100.0 * static_cast<double>(ProcessCpuNs(Pids[i]) - Cpu0[i]) / span,
                     static_cast<double>(ProcessSleeps(Pids[i]) - Sleeps0[i]) / seconds});
    return use;
  }

 private:
  std::vector<pid_t> Pids;
  int64_t Start;
  std::vector<int64_t> Cpu0, Sleeps0;
};

// A window program the benchmark watches, and its last words: asked to quit, it says where its
// keyboard focus is and what its labels show (WindowProbe.h).
struct TWindow {
  const char* Name;
  std::vector<std::string> Argv;
  const char* Ready;  // the line it says once it is up
  std::unique_ptr<TProcess> Process = {};
  std::optional<std::string> Focus = {}, Labels = {};

  void Quit() {
    try {
      Process->WriteStdin("quit\n");
    } catch (const std::exception&) {
      return;  // gone already: it says nothing
    }
    Focus = Process->WaitFor("focus ", 5000);
    Labels = Process->WaitFor("labels ", 5000);
    Process->Wait(3000);
  }
};

// Starts each window, with `env` added, and waits until each is up; false, with a problem noted
// under `part`, when one is not.
bool StartAll(const TBenchConfig& c, const char* part, std::vector<TWindow*> windows,
              const std::vector<std::vector<std::string>>& env, TResults& r);

// An X server of our own, on the first free display; -displayfd reports which.
struct TXServer {
  std::unique_ptr<TProcess> Server;
  std::vector<std::string> Env;  // what a program needs to show its window there
  std::string Display;           // ":N"
};

std::optional<TXServer> StartXServer(const TBenchConfig& c);

// A program timed from just before its spawn to its exit reaped, its output to devNull, its
// messages to the children's log, `env` added to the environment and the names in `unset`
// removed. Code is nullopt when it was ended by a signal or was still running after a minute;
// nothing at all when it could not be started.
struct TRun {
  double Ms = 0;
  std::optional<int> Code;
};
std::optional<TRun> TimedRun(const TBenchConfig& c, std::vector<std::string> argv, int devNull,
                             std::vector<std::string> env = {},
                             std::vector<std::string> unset = {});
