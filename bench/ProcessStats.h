// What the benchmark reads of the processes it starts: CPU time, sleeps and resident memory
// from /proc, over a span; and the window programs it watches, asked at the end what they show.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"

// CPU time of every thread of a process, in nanoseconds; -1 when it cannot be read.
int64_t ProcessCpuNs(pid_t pid);
// Voluntary context switches of every thread: how often it went to sleep, so how often it woke.
int64_t ProcessSleeps(pid_t pid);
// Resident set size in kB; -1 when unknown.
int64_t ProcessRssKb(pid_t pid);

void SleepUntil(int64_t ns);  // NowNs() time

struct TCpuUse {
  double Percent = 0;  // of one core
  double WakeupsPerSec = 0;
};

// What processes used of the machine over one span, all read at its two ends.
class TSpan {
 public:
  explicit TSpan(std::vector<pid_t> pids);
  int64_t StartNs() const { return Start; }
  // Each process's use from the start until now, in the order given; and the span's length.
  std::vector<TCpuUse> End(double& seconds) const;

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

  void Quit();
};

