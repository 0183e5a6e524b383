// Figures of whole processes, each window a program of its own:
//  - CPU and memory: the operator window connected to its own vestrel-sim with a calibration
//    run in progress (so the status it shows changes every second), beside the seven-label
//    yardstick, the bare window and the one-line window, all four in the same minutes of the
//    same machine. CPU is the time on the processor of every thread of each process over the
//    measured span; memory its resident set after the given time connected; wake-ups its
//    voluntary context switches a second.
//  - Start-up: from just before the spawn to the window exposed and painted, the operator
//    window and the three yardsticks (no text, a line of text, the thirty controls) taking
//    turns; offscreen, and on an X server of our own (Xvfb) when there is one, where exposed
//    means mapped. The thirty-control window is a yardstick only while its first frame is the
//    operator window's, pixel for pixel: that is compared first, offscreen.
//  - Mapped: the operator window during a run and connected with no run, and a window that
//    changes one label once a second, each on an X server of its own, mapped and active, with
//    that server's CPU added to the program's.
#include <QImage>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Measure.h"
#include "Percentile.h"
#include "Processes.h"
#include "SimChild.h"

namespace {

void MeasureStartup(const TBenchConfig& c, int display, const std::vector<std::string>& env,
                    TResults& r) {
  std::fprintf(stderr, "start-up %s, %d runs each...\n",
               display == dispXvfb ? "on Xvfb" : "offscreen", c.StartupRuns);
  const std::vector<std::string> programs[4] = {{c.WindowPath, "--exit-when-shown"},
                                                {c.BarePath, "--exit-when-shown"},
                                                {c.BarePath, "--text", "--exit-when-shown"},
                                                {c.BarePath, "--controls", "--exit-when-shown"}};
  std::vector<double> ms[4];
  for (int run = -1; run < c.StartupRuns; ++run) {  // run -1 warms the file cache
    for (int p : {progWindow, progBare, progText, progControls}) {
      const auto child = Start(c, programs[p], env);
      const auto shown = child->WaitFor("shown ", 15000);
      child->Wait(5000);
      if (!shown) {
        r.Problems.push_back("start-up: a window never showed");
        continue;
      }
      // Both ends read Clock.h's CLOCK_MONOTONIC: the child's report and the parent's spawn.
      if (run >= 0)
        ms[p].push_back(static_cast<double>(std::stoll(shown->substr(6)) - child->SpawnedNs()) /
                        1e6);
    }
  }
  for (int p : {progWindow, progBare, progText, progControls}) {
    TStartupFigures& f = r.Startup[display][p];
    if (ms[p].empty()) continue;
    f.Ran = true;
    f.Runs = static_cast<int>(ms[p].size());
    f.MedianMs = Percentile(ms[p], 0.5);
    f.MinMs = Percentile(ms[p], 0);
  }
}

// Each program's first frame, saved as it shows it offscreen, then read back; a null image when
// none came.
QImage FirstFrame(const TBenchConfig& c, std::vector<std::string> argv, const std::string& file) {
  std::remove(file.c_str());
  argv.insert(argv.end(), {"--exit-when-shown", "--frame", file});
  const auto child = Start(c, argv);
  child->WaitFor("shown ", 15000);
  child->Wait(5000);
  return QImage(QString::fromStdString(file));
}

void CompareFirstFrames(const TBenchConfig& c, TResults& r) {
  const std::string dir = std::filesystem::path(c.ChildLog).parent_path().string();
  const QImage window = FirstFrame(c, {c.WindowPath}, dir + "/first-frame-window.png");
  const QImage controls =
      FirstFrame(c, {c.BarePath, "--controls"}, dir + "/first-frame-controls.png");
  if (window.isNull() || controls.isNull()) {
    r.Problems.push_back("start-up: a first frame could not be had (see " + c.ChildLog + ")");
    return;
  }
  // Compared in one format: the two may come in different ones and still show the same pixels.
  r.SameFirstFrame = window.convertToFormat(QImage::Format_ARGB32) ==
                     controls.convertToFormat(QImage::Format_ARGB32);
  if (!*r.SameFirstFrame)
    r.Problems.push_back(
        "start-up: the thirty-control window's first frame is not the operator "
        "window's (" +
        dir + "/first-frame-*.png)");
}

}  // namespace

void RunProcesses(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "CPU and memory of four windows over %.0f s...\n",
               c.CpuWarmupSeconds + c.CpuSeconds);
  {
    TSimChild sim({}, c.ChildLog);
    const std::string port = sim.PortLine();
    if (port.empty()) {
      r.Problems.push_back("CPU: vestrel-sim did not start");
      return;
    }
    TWindow w[] = {
        {"operator window", {c.WindowPath, "--port", port, "--start-run"}, "connected"},
        {"seven-label window", {c.BarePath, "--labels"}, "shown"},
        {"bare window", {c.BarePath}, "shown"},
        {"one-line window", {c.BarePath, "--text"}, "shown"},
    };
    TProcessFigures* figures[] = {&r.Window, &r.Reference, &r.Bare, &r.Text};
    if (!StartAll(c, "CPU", {&w[0], &w[1], &w[2], &w[3]}, {}, r)) return;
    const int64_t ready = NowNs();
    SleepUntil(ready + static_cast<int64_t>(c.CpuWarmupSeconds * 1e9));
    std::vector<pid_t> pids;
    for (const TWindow& x : w) pids.push_back(x.Process->Id());
    const TSpan span(pids);
    SleepUntil(ready + static_cast<int64_t>(c.RssAfterSeconds * 1e9));
    for (size_t i = 0; i < pids.size(); ++i)
      figures[i]->RssMb = static_cast<double>(ProcessRssKb(pids[i])) / 1024;
    SleepUntil(span.StartNs() + static_cast<int64_t>(c.CpuSeconds * 1e9));
    const std::vector<TCpuUse> use = span.End(r.CpuSeconds);
    for (size_t i = 0; i < pids.size(); ++i) {
      figures[i]->CpuPercent = use[i].Percent;
      figures[i]->WakeupsPerSec = use[i].WakeupsPerSec;
      figures[i]->Ran = true;
      w[i].Quit();
      if (w[i].Labels)
        figures[i]->Labels = w[i].Labels->substr(7);
      else
        r.Problems.push_back(std::string("CPU: the ") + w[i].Name + " did not answer at the end");
    }
    // A window that showed no status was not being polled, whatever its figures say.
    if (r.Window.Labels.rfind("Sim|", 0) != 0)
      r.Problems.push_back("CPU: the operator window showed no status: '" + r.Window.Labels + "'");
  }
}

void RunStartup(const TBenchConfig& c, TResults& r) {
  CompareFirstFrames(c, r);
  MeasureStartup(c, dispOffscreen, {}, r);
  if (const auto x = StartXServer(c))
    MeasureStartup(c, dispXvfb, x->Env, r);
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
  std::optional<TXServer> x[3];
  for (auto& server : x) {
    server = StartXServer(c);
    if (!server) {
      std::fprintf(stderr, "no Xvfb: the mapped figures left out\n");
      return;
    }
  }
  TWindow w[3] = {
      // [TMapped]
      {"window during a run", {c.WindowPath, "--port", portRun, "--start-run"}, "connected"},
      {"connected window", {c.WindowPath, "--port", portConnected}, "connected"},
      {"one-label window", {c.BarePath, "--one-label"}, "shown"},
  };
  if (!StartAll(c, "mapped", {&w[0], &w[1], &w[2]}, {x[0]->Env, x[1]->Env, x[2]->Env}, r)) return;
  SleepUntil(NowNs() + static_cast<int64_t>(c.CpuWarmupSeconds * 1e9));
  std::vector<pid_t> pids;  // each window, then its X server
  for (int i : {mappedRun, mappedConnected, mappedOneLabel})
    pids.insert(pids.end(), {w[i].Process->Id(), x[i]->Server->Id()});
  const TSpan span(pids);
  SleepUntil(span.StartNs() + static_cast<int64_t>(c.CpuSeconds * 1e9));
  const std::vector<TCpuUse> use = span.End(r.MappedSeconds);
  for (int i : {mappedRun, mappedConnected, mappedOneLabel}) {
    TMappedFigures& f = r.Mapped[i];
    f.CpuPercent = use[2 * i].Percent;
    f.WakeupsPerSec = use[2 * i].WakeupsPerSec;
    f.XCpuPercent = use[2 * i + 1].Percent;
    f.Ran = true;
    w[i].Quit();
    if (w[i].Focus) {
      f.Active = w[i].Focus->rfind("focus active ", 0) == 0;
      f.Focus = w[i].Focus->substr(w[i].Focus->rfind(' ') + 1);
    }
    if (w[i].Labels)
      f.Labels = w[i].Labels->substr(7);
    else
      r.Problems.push_back(std::string("mapped: the ") + w[i].Name + " did not answer at the end");
    // An inactive window blinks no cursor whatever holds its focus: not the operator's case.
    if (!f.Active)
      r.Problems.push_back(std::string("mapped: the ") + w[i].Name + " was not the active window");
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
