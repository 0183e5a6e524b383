// The operator window riding out a pulled cable. The simulator's cable is pulled out (SIGUSR1:
// its port hangs up and its link goes, its run goes on) and plugged back in (SIGUSR2: a new
// port at the same link) while the window has the link's path open, as an operator who typed
// it would:
//  - from the port's return (the simulator's own word of it, stamped as it arrives here) to the
//    first status request the window sends on it, over every return of the cycles below;
//  - pull-and-return cycles in a row during one run: the window must end connected with the run
//    the simulator kept, one box a pull, and resident memory no higher than after the first
//    cycle + 1 MB;
//  - CPU while the window waits for the adapter, beside the same window with its port closed,
//    in the same minutes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Measure.h"
#include "Percentile.h"
#include "Replug.h"
#include "TempDir.h"

namespace {

// vestrel-sim with its trace read here, each line stamped with NowNs() as it arrives.
class TPluggedSim {
 public:
  TPluggedSim(const TBenchConfig& c, const std::string& link, std::vector<std::string> extra) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    TProcess::TSpawn spawn;
    spawn.Argv = {c.SimPath, "-v", "--link", link};
    spawn.Argv.insert(spawn.Argv.end(), extra.begin(), extra.end());
    spawn.StderrFd = fds[1];
    try {
      Sim = std::make_unique<TProcess>(spawn);
    } catch (const std::exception&) {
      Sim.reset();
    }
    close(fds[1]);
    Trace = fds[0];
    if (Sim && Sim->FirstLine(5000).empty()) Sim.reset();
  }
  ~TPluggedSim() {
    if (Sim) Sim->Stop();
    if (Trace >= 0) close(Trace);
  }
  TPluggedSim(const TPluggedSim&) = delete;
  TPluggedSim& operator=(const TPluggedSim&) = delete;

  bool Up() const { return Sim != nullptr; }
  void Pull() { Sim->Signal(SIGUSR1); }
  void PlugBack() { Sim->Signal(SIGUSR2); }

  // The moment the next trace line holding `what` arrived; nullopt when none comes in time.
  std::optional<int64_t> Await(const std::string& what, int timeoutMs) {
    const int64_t deadline = NowNs() + int64_t(timeoutMs) * 1'000'000;
    for (;;) {
      while (!Lines.empty()) {
        const auto [ns, line] = Lines.front();
        Lines.pop_front();
        if (line.find("status:") != std::string::npos) LastStatus = line;
        if (line.find(what) != std::string::npos) return ns;
      }
      const int64_t left = deadline - NowNs();
      if (left <= 0) return std::nullopt;
      pollfd p{Trace, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(Trace, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      const int64_t now = NowNs();
      Partial.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = Partial.find('\n')) != std::string::npos;) {
        Lines.emplace_back(now, Partial.substr(0, end));
        Partial.erase(0, end + 1);
      }
    }
  }

  // The pulse count of the last status record it sent ("..., N pulses, ..."); -1 for none.
  int LastPulses() const {
    const size_t at = LastStatus.find(" pulses,");
    if (at == std::string::npos) return -1;
    const size_t from = LastStatus.rfind(' ', at - 1);
    return std::stoi(LastStatus.substr(from + 1, at - from - 1));
  }

 private:
  std::unique_ptr<TProcess> Sim;
  int Trace = -1;
  std::string Partial;                                // a line not yet ended
  std::deque<std::pair<int64_t, std::string>> Lines;  // read, not yet looked at
  std::string LastStatus;
};

// The window program, its standard error in a file of its own: every box it answered is a line
// "box: ..." there.
std::unique_ptr<TProcess> StartWindow(std::vector<std::string> argv, const std::string& errFile) {
  TProcess::TSpawn spawn;
  spawn.Argv = std::move(argv);
  spawn.StdinPipe = true;
  spawn.StderrFile = errFile;
  return std::make_unique<TProcess>(spawn);
}

int CountLines(const std::string& file, const std::string& prefix) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

// The n-th value ("Sim", "1234") of a "labels a|b|c..." answer.
std::string LabelValue(const std::string& labels, int n) {
  std::istringstream in(labels);
  std::string v;
  for (int i = 0; i <= n && std::getline(in, v, '|');) ++i;
  return v;
}

void MeasureCycles(const TBenchConfig& c, const TTempDir& dir, TResults& r) {
  TReconnectFigures& f = r.Reconnect;
  const int cycles = c.Quick ? 10 : 50;
  std::fprintf(stderr, "the cable pulled and plugged back %d times during a run...\n", cycles);
  const std::string link = dir / "sensor";
  TPluggedSim sim(c, link, {});
  if (!sim.Up()) {
    r.Problems.push_back("reconnect: vestrel-sim did not start");
    return;
  }
  const std::string errFile = dir / "window.err";
  TWindow w{"operator window", {}, "connected"};
  w.Process = StartWindow({c.WindowPath, "--port", link, "--start-run"}, errFile);
  if (!w.Process->WaitFor("connected", 15000) || !sim.Await("start a run", 5000)) {
    r.Problems.push_back("reconnect: the window did not connect and start a run");
    return;
  }
  std::mt19937 random(20270103);
  // Out for 1 to 3 s: the returns fall anywhere in the window's second between tries.
  std::uniform_int_distribution<int> unplugged(1000, 3000);
  std::vector<double> ms;
  const pid_t pid = w.Process->Id();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // Connected and polled, as between two knocks of the cable.
    if (!sim.Await("status:", 5000)) {
      r.Problems.push_back("reconnect: no status answered before pull " +
                           std::to_string(cycle + 1));
      return;
    }
    sim.Pull();
    sim.Await("cable pulled", 5000);
    SleepUntil(NowNs() + int64_t(unplugged(random)) * 1'000'000);
    sim.PlugBack();
    const auto back = sim.Await("cable plugged back", 5000);
    const auto asked = back ? sim.Await("status request", 15000) : std::nullopt;
    if (!asked) {
      r.Problems.push_back("reconnect: no status request within 15 s of return " +
                           std::to_string(cycle + 1));
      return;
    }
    ms.push_back(static_cast<double>(*asked - *back) / 1e6);
    if (cycle == 0) f.RssFirstMb = static_cast<double>(ProcessRssKb(pid)) / 1024;
  }
  // Two records after the last return, the first of which the window asked for on reopening,
  // and time to show the second: the window then shows the last record the simulator sent, or
  // the one after it when that came as the quit did.
  sim.Await("status:", 5000);
  sim.Await("status:", 5000);
  const std::string nothing = "\n";  // no line holds one: only the time passes
  sim.Await(nothing, 300);
  f.RssLastMb = static_cast<double>(ProcessRssKb(pid)) / 1024;
  const int before = sim.LastPulses();
  w.Quit();
  sim.Await(nothing, 300);
  const int after = sim.LastPulses();
  f.Cycles = cycles;
  f.Returns = static_cast<int>(ms.size());
  f.MedianMs = Percentile(ms, 0.5);
  f.SlowestMs = Percentile(ms, 1);
  f.Boxes = CountLines(errFile, "box:");
  if (w.Labels) {
    f.Labels = w.Labels->substr(7);
    const std::string shown = LabelValue(f.Labels, 4);
    f.EndedConnected = LabelValue(f.Labels, 0) == "Sim";
    f.RunIntact = LabelValue(f.Labels, 3) == "Sim" &&
                  (shown == std::to_string(before) || shown == std::to_string(after));
  }
  f.Ran = true;
}

void MeasureWaitingCpu(const TBenchConfig& c, const TTempDir& dir, TResults& r) {
  TReconnectFigures& f = r.Reconnect;
  std::fprintf(stderr, "CPU waiting for the adapter beside the port closed, %.0f s...\n",
               c.CpuWarmupSeconds + c.CpuSeconds);
  const std::string link = dir / "gone";
  TPluggedSim sim(c, link, {});
  if (!sim.Up()) {
    r.Problems.push_back("reconnect CPU: vestrel-sim did not start");
    return;
  }
  TWindow waiting{"waiting window", {}, "connected"};
  TWindow closed{"closed window", {}, "shown"};
  waiting.Process = StartWindow({c.WindowPath, "--port", link}, dir / "waiting.err");
  closed.Process = StartWindow({c.WindowPath}, dir / "closed.err");
  if (!waiting.Process->WaitFor("connected", 15000) || !closed.Process->WaitFor("shown", 15000) ||
      !sim.Await("status:", 5000)) {
    r.Problems.push_back("reconnect CPU: a window did not come up");
    return;
  }
  sim.Pull();  // and never back
  SleepUntil(NowNs() + static_cast<int64_t>(c.CpuWarmupSeconds * 1e9));
  const TSpan span({waiting.Process->Id(), closed.Process->Id()});
  SleepUntil(span.StartNs() + static_cast<int64_t>(c.CpuSeconds * 1e9));
  const std::vector<TCpuUse> use = span.End(f.CpuSeconds);
  f.WaitingCpu = use[0].Percent;
  f.WaitingWakeups = use[0].WakeupsPerSec;
  f.ClosedCpu = use[1].Percent;
  f.ClosedWakeups = use[1].WakeupsPerSec;
  f.CpuRan = true;
  waiting.Quit();
  closed.Quit();
}

}  // namespace

void RunReconnect(const TBenchConfig& c, TResults& r) {
  const TTempDir dir;
  MeasureCycles(c, dir, r);
  MeasureWaitingCpu(c, dir, r);
}
