// Figures of whole processes, each window a program of its own:
//  - CPU and memory: two operator windows, one per serial poll, each connected to its own
//    vestrel-sim with a calibration run in progress (so the status it shows changes every
//    second), beside the seven-label yardstick and the bare window, all four in the same
//    minutes of the same machine. CPU is the time on the processor of every thread of each
//    process over the measured span; memory its resident set after the given time connected;
//    wake-ups its voluntary context switches a second.
//  - Start-up: from just before the spawn to the window exposed and painted, the operator
//    window, the bare one and the one with a line of text taking turns; offscreen, and on an X
//    server of our own (Xvfb) when there is one, where exposed means mapped.
//  - Mapped: the operator window during a run and connected with no run, and a window that
//    changes one label once a second, each on an X server of its own, mapped and active, with
//    that server's CPU added to the program's.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "Bench.h"
#include "Children.h"
#include "SimChild.h"

namespace {

void SleepUntil(int64_t ns) {
  const int64_t left = ns - NowNs();
  if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
}

struct TWatched {
  const char* Name;
  std::unique_ptr<TChild> Child;
  TProcessFigures* Figures;
  int64_t Cpu0 = 0, Sleeps0 = 0;
};

void MeasureStartup(const TBenchConfig& c, int display, const std::vector<std::string>& env,
                    TResults& r) {
  std::fprintf(stderr, "start-up %s, %d runs each...\n",
               display == dispXvfb ? "on Xvfb" : "offscreen", c.StartupRuns);
  const std::vector<std::string> programs[3] = {
      {c.WindowPath, "--exit-when-shown"},
      {c.BarePath, "--exit-when-shown"},
      {c.BarePath, "--text", "--exit-when-shown"}};
  std::vector<double> ms[3];
  for (int run = -1; run < c.StartupRuns; ++run) {  // run -1 warms the file cache
    for (int p : {progWindow, progBare, progText}) {
      TChild child(programs[p], c.ChildLog, env);
      const auto shown = child.WaitFor("shown ", 15000);
      child.Wait(5000);
      if (!shown) {
        r.Problems.push_back("start-up: a window never showed");
        continue;
      }
      if (run >= 0)
        ms[p].push_back(static_cast<double>(std::stoll(shown->substr(6)) - child.SpawnedNs()) /
                        1e6);
    }
  }
  for (int p : {progWindow, progBare, progText}) {
    TStartupFigures& f = r.Startup[display][p];
    if (ms[p].empty()) continue;
    f.Ran = true;
    f.Runs = static_cast<int>(ms[p].size());
    f.MedianMs = Percentile(ms[p], 0.5);
    f.MinMs = Percentile(ms[p], 0);
  }
}

// An X server of our own, on the first free display; -displayfd reports which.
struct TXServer {
  std::unique_ptr<TChild> Server;
  std::string Display;  // ":N"
};

std::optional<TXServer> StartXServer(const TBenchConfig& c) {
  TXServer x;
  try {
    x.Server = std::make_unique<TChild>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                 "1280x1024x24"},
        c.ChildLog);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto display = x.Server->ReadLine(10000);
  if (!display || display->empty()) return std::nullopt;
  x.Display = ":" + *display;
  return x;
}

}  // namespace

void RunProcesses(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "CPU and memory of five windows over %.0f s...\n",
               c.CpuWarmupSeconds + c.CpuSeconds);
  {
    TSimChild simWoken({}, c.ChildLog);
    TSimChild simMillisecond({}, c.ChildLog);
    const std::string portWoken = simWoken.PortLine();
    const std::string portMillisecond = simMillisecond.PortLine();
    if (portWoken.empty() || portMillisecond.empty()) {
      r.Problems.push_back("CPU: vestrel-sim did not start");
      return;
    }
    std::vector<TWatched> w;
    w.push_back({"port-woken window",
                 std::make_unique<TChild>(std::vector<std::string>{c.WindowPath, "--port",
                                                                   portWoken, "--start-run"},
                                          c.ChildLog),
                 &r.Window[pollWoken]});
    w.push_back({"millisecond-tick window",
                 std::make_unique<TChild>(
                     std::vector<std::string>{c.WindowPath, "--port", portMillisecond, "--millisecond",
                                              "--start-run"},
                     c.ChildLog),
                 &r.Window[pollMillisecond]});
    w.push_back({"seven-label window",
                 std::make_unique<TChild>(std::vector<std::string>{c.BarePath, "--labels"},
                                          c.ChildLog),
                 &r.Reference});
    w.push_back({"bare window",
                 std::make_unique<TChild>(std::vector<std::string>{c.BarePath}, c.ChildLog),
                 &r.Bare});
    w.push_back({"one-line window",
                 std::make_unique<TChild>(std::vector<std::string>{c.BarePath, "--text"},
                                          c.ChildLog),
                 &r.Text});
    for (TWatched& x : w) {
      const bool isWindow = x.Figures == &r.Window[0] || x.Figures == &r.Window[1];
      if (!x.Child->WaitFor(isWindow ? "connected" : "shown", 15000)) {
        r.Problems.push_back(std::string("CPU: the ") + x.Name + " did not come up");
        return;
      }
    }
    const int64_t ready = NowNs();
    SleepUntil(ready + static_cast<int64_t>(c.CpuWarmupSeconds * 1e9));
    const int64_t t0 = NowNs();
    for (TWatched& x : w) {
      x.Cpu0 = ProcessCpuNs(x.Child->Pid());
      x.Sleeps0 = ProcessSleeps(x.Child->Pid());
    }
    SleepUntil(ready + static_cast<int64_t>(c.RssAfterSeconds * 1e9));
    for (TWatched& x : w) x.Figures->RssMb = static_cast<double>(ProcessRssKb(x.Child->Pid())) / 1024;
    SleepUntil(t0 + static_cast<int64_t>(c.CpuSeconds * 1e9));
    const int64_t t1 = NowNs();
    const double span = static_cast<double>(t1 - t0);
    r.CpuSeconds = span / 1e9;
    for (TWatched& x : w) {
      const int64_t cpu = ProcessCpuNs(x.Child->Pid()) - x.Cpu0;
      const int64_t sleeps = ProcessSleeps(x.Child->Pid()) - x.Sleeps0;
      x.Figures->CpuPercent = 100.0 * static_cast<double>(cpu) / span;
      x.Figures->WakeupsPerSec = static_cast<double>(sleeps) / (span / 1e9);
      x.Figures->Ran = true;
    }
    for (TWatched& x : w) {
      x.Child->WriteLine("quit");
      if (const auto labels = x.Child->WaitFor("labels ", 5000))
        x.Figures->Labels = labels->substr(7);
      else
        r.Problems.push_back(std::string("CPU: the ") + x.Name + " did not answer at the end");
      x.Child->Wait(3000);
    }
    for (int poll : {pollMillisecond, pollWoken}) {
      // A window that showed no status was not being polled, whatever its figures say.
      if (r.Window[poll].Labels.rfind("Sim|", 0) != 0)
        r.Problems.push_back(std::string("CPU: the ") + PollName(poll) +
                             " window showed no status: '" + r.Window[poll].Labels + "'");
    }
  }

  MeasureStartup(c, dispOffscreen, {}, r);
  if (const auto x = StartXServer(c))
    MeasureStartup(c, dispXvfb, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x->Display}, r);
  else
    std::fprintf(stderr, "no Xvfb: start-up on an X server left out\n");
}

void RunMapped(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "CPU on X servers of three windows over %.0f s...\n",
               c.CpuWarmupSeconds + c.CpuSeconds);
  TSimChild simRun({}, c.ChildLog);
  TSimChild simConnected({}, c.ChildLog);
  const std::string portRun = simRun.PortLine();
  const std::string portConnected = simConnected.PortLine();
  if (portRun.empty() || portConnected.empty()) {
    r.Problems.push_back("mapped: vestrel-sim did not start");
    return;
  }
  struct TOnX {
    const char* Name;
    std::vector<std::string> Argv;
    const char* Ready;
    std::optional<TXServer> X = {};
    std::unique_ptr<TChild> Child = {};
    int64_t Cpu0 = 0, Sleeps0 = 0, XCpu0 = 0, XSleeps0 = 0;
  };
  TOnX w[3] = {
      {"window during a run", {c.WindowPath, "--port", portRun, "--start-run"}, "connected"},
      {"connected window", {c.WindowPath, "--port", portConnected}, "connected"},
      {"one-label window", {c.BarePath, "--one-label"}, "shown"},
  };
  for (TOnX& x : w) {
    x.X = StartXServer(c);
    if (!x.X) {
      std::fprintf(stderr, "no Xvfb: the mapped figures left out\n");
      return;
    }
    x.Child = std::make_unique<TChild>(
        x.Argv, c.ChildLog,
        std::vector<std::string>{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.X->Display});
  }
  for (TOnX& x : w) {
    if (!x.Child->WaitFor(x.Ready, 15000)) {
      r.Problems.push_back(std::string("mapped: the ") + x.Name + " did not come up");
      return;
    }
  }
  SleepUntil(NowNs() + static_cast<int64_t>(c.CpuWarmupSeconds * 1e9));
  const int64_t t0 = NowNs();
  for (TOnX& x : w) {
    x.Cpu0 = ProcessCpuNs(x.Child->Pid());
    x.Sleeps0 = ProcessSleeps(x.Child->Pid());
    x.XCpu0 = ProcessCpuNs(x.X->Server->Pid());
    x.XSleeps0 = ProcessSleeps(x.X->Server->Pid());
  }
  SleepUntil(t0 + static_cast<int64_t>(c.CpuSeconds * 1e9));
  const double span = static_cast<double>(NowNs() - t0);
  r.MappedSeconds = span / 1e9;
  for (int i : {mappedRun, mappedConnected, mappedOneLabel}) {
    TOnX& x = w[i];
    TMappedFigures& f = r.Mapped[i];
    f.CpuPercent = 100.0 * static_cast<double>(ProcessCpuNs(x.Child->Pid()) - x.Cpu0) / span;
    f.WakeupsPerSec =
        static_cast<double>(ProcessSleeps(x.Child->Pid()) - x.Sleeps0) / (span / 1e9);
    f.XCpuPercent =
        100.0 * static_cast<double>(ProcessCpuNs(x.X->Server->Pid()) - x.XCpu0) / span;
    f.XWakeupsPerSec =
        static_cast<double>(ProcessSleeps(x.X->Server->Pid()) - x.XSleeps0) / (span / 1e9);
    f.Ran = true;
  }
  for (int i : {mappedRun, mappedConnected, mappedOneLabel}) {
    TOnX& x = w[i];
    TMappedFigures& f = r.Mapped[i];
    x.Child->WriteLine("quit");
    if (const auto focus = x.Child->WaitFor("focus ", 5000)) {
      f.Active = focus->rfind("focus active ", 0) == 0;
      f.Focus = focus->substr(focus->rfind(' ') + 1);
    }
    if (const auto labels = x.Child->WaitFor("labels ", 5000))
      f.Labels = labels->substr(7);
    else
      r.Problems.push_back(std::string("mapped: the ") + x.Name + " did not answer at the end");
    x.Child->Wait(3000);
    // An inactive window blinks no cursor whatever holds its focus: not the operator's case.
    if (!f.Active)
      r.Problems.push_back(std::string("mapped: the ") + x.Name + " was not the active window");
  }
  for (int i : {mappedRun, mappedConnected}) {
    if (r.Mapped[i].Labels.rfind("Sim|", 0) != 0)
      r.Problems.push_back(std::string("mapped: the ") + w[i].Name + " showed no status: '" +
                           r.Mapped[i].Labels + "'");
  }
  // Label10, the fourth value, says whether a run is in progress.
  std::string fields = r.Mapped[mappedRun].Labels;
  for (int i = 0; i < 3 && fields.find('|') != std::string::npos; ++i)
    fields.erase(0, fields.find('|') + 1);
  if (fields.rfind("Sim|", 0) != 0)
    r.Problems.push_back("mapped: the window during a run showed no run: '" +
                         r.Mapped[mappedRun].Labels + "'");
}
