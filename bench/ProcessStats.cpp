/*
 * Samples processes through /proc and turns two samples into rates. TSpan's constructor takes the
 * first reading and End the second, both through ProcessCpuNs and ProcessSleeps, which add up the
 * threads listed by Tasks. TWindow::Quit asks the child itself, so it has to run while the process
 * is still there to answer.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Clock.h"

namespace {

std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tasks.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return tasks;
}


int64_t StatusField(const std::string& path, const std::string& key) {
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

}  // namespace

int64_t ProcessCpuNs(pid_t pid) {
  // schedstat counts nanoseconds on the CPU; stat only clock ticks, the fallback.
  int64_t total = 0;
  // Tells threads that have used 0 ns from a schedstat that could not be read.
  bool any = false;
  for (const std::string& task : Tasks(pid)) {
    std::ifstream f(task + "/schedstat");
    int64_t ns = 0;
    if (f >> ns) {
      total += ns;
      any = true;
    }
  }
  if (any) return total;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  // At 100 ticks a second a tick is 10,000,000 ns, so 250 ticks make 2.5 s.
  return (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}


int64_t ProcessSleeps(pid_t pid) {
  int64_t total = 0;
  for (const std::string& task : Tasks(pid)) {
    const int64_t v = StatusField(task + "/status", "voluntary_ctxt_switches");
    // A thread that ended after Tasks listed it reads as -1 and is left out of the sum.
    if (v > 0) total += v;
  }
  return total;
}

int64_t ProcessRssKb(pid_t pid) {
  return StatusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

void SleepUntil(int64_t ns) {
  const int64_t left = ns - NowNs();
  if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
}

TSpan::TSpan(std::vector<pid_t> pids) : Pids(std::move(pids)), Start(NowNs()) {
  for (pid_t p : Pids) {
    Cpu0.push_back(ProcessCpuNs(p));
    Sleeps0.push_back(ProcessSleeps(p));
  }
}

// The starting values stay as they were, so a later call covers a longer span. 50 ms of CPU in 1 s
// gives 5 percent, and two fully busy threads give 200.
std::vector<TCpuUse> TSpan::End(double& seconds) const {
  const double span = static_cast<double>(NowNs() - Start);
  seconds = span / 1e9;
  std::vector<TCpuUse> use;
  for (size_t i = 0; i < Pids.size(); ++i)
    use.push_back({100.0 * static_cast<double>(ProcessCpuNs(Pids[i]) - Cpu0[i]) / span,
                   static_cast<double>(ProcessSleeps(Pids[i]) - Sleeps0[i]) / seconds});
  return use;
}

void TWindow::Quit() {
  try {
    Process->WriteStdin("quit\n");
  } catch (const std::exception&) {
    return;  // gone already: it says nothing
  }
  // A reply that does not come within its 5 s leaves that field empty, and the next is still
  // awaited.
  Focus = Process->WaitFor("focus ", 5000);
  Labels = Process->WaitFor("labels ", 5000);
  Process->Wait(3000);
}

