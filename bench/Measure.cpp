/*
 * Reads a process's CPU time, voluntary switches and resident memory from /proc, and starts the
 * programs to be measured. CPU time and switches are summed over the process's threads; TSpan
 * takes them at two moments and divides the differences by the time between. StartXServer yields
 * the environment that places a window on its display, in the form StartAll and TimedRun take for
 * a child.
 */
#include "Measure.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "BenchConfig.h"
#include "BenchResults.h"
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

// The key must stand at the start of the line with its colon, so voluntary_ctxt_switches does not
// match the nonvoluntary_ctxt_switches line. stoll skips the blanks and stops at the unit: "VmRSS:
// 5124 kB" gives 5124. An unreadable file or an absent key gives -1.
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
  // The command name sits in parentheses and may itself hold spaces or a closing one, so fields
  // are counted from the last; two characters on begins field 3.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}

int64_t ProcessSleeps(pid_t pid) {
  int64_t total = 0;
  for (const std::string& task : Tasks(pid)) {
    const int64_t v = StatusField(task + "/status", "voluntary_ctxt_switches");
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

bool StartAll(const TBenchConfig& c, const char* part, std::vector<TWindow*> windows,
              const std::vector<std::vector<std::string>>& env, TResults& r) {
  // All are started before any is waited for, so they come up side by side. env is either empty or
  // holds an entry for each window.
  for (size_t i = 0; i < windows.size(); ++i)
    windows[i]->Process =
        Start(c, windows[i]->Argv, env.empty() ? std::vector<std::string>{} : env[i]);
  for (TWindow* w : windows) {
    if (!w->Process->WaitFor(w->Ready, 15000)) {
      r.Problems.push_back(std::string(part) + ": the " + w->Name + " did not come up");
      return false;
    }
  }
  return true;
}

std::optional<TXServer> StartXServer(const TBenchConfig& c) {
  TXServer x;
  try {
    x.Server =
        Start(c, {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Xvfb writes its display number here once it accepts connections: "99" becomes ":99".
  const auto display = x.Server->ReadLine(10000);
  if (!display || display->empty()) return std::nullopt;
  x.Display = ":" + *display;
  x.Env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.Display};
  return x;
}

std::optional<TRun> TimedRun(const TBenchConfig& c, std::vector<std::string> argv, int devNull,
                             std::vector<std::string> env, std::vector<std::string> unset) {
  TProcess::TSpawn spawn;
  spawn.Argv = std::move(argv);
  spawn.Env = std::move(env);
  spawn.Unset = std::move(unset);
  spawn.StdoutFd = devNull;
  spawn.StderrFile = c.ChildLog;
  try {
    TProcess run(spawn);
    TRun t;
    // After a timeout Code is empty but Ms is still set, so Code has to be checked before the time
    // is used.
    t.Code = run.Wait(60000);
    t.Ms = static_cast<double>(NowNs() - run.SpawnedNs()) / 1e6;
    return t;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
