// The terminal an operator might open on the serial line instead of the window: PuTTY, Debian's
// `putty`, on a pseudo-terminal with `-serial`, measured in the same run as the window.
//  - Start-up: from just before the spawn to its first window mapped, taking turns with the
//    operator window and the one-line window on one X server (MapTimer.h), every program timed
//    the same way from outside.
//  - During a run: the operator window during a calibration run on its own vestrel-sim, and
//    PuTTY with a 20-byte status frame arriving every second, each on an X server of its own,
//    in the same span; each program's CPU with its server's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "MapTimer.h"
#include "Measure.h"
#include "Peer.h"
#include "Pty.h"
#include "SimChild.h"
#include "Wire.h"

namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// PuTTY on the line at `device` with the device's settings, on the X server of `x`, with a home
// of its own so that no saved setting of the machine's user changes what it does.
TMappedProgram Putty(const TBenchConfig& c, const std::string& device, const TXServer& x) {
  const std::filesystem::path home = std::filesystem::path(c.ChildLog).parent_path() / "putty-home";
  std::filesystem::create_directories(home);
  return {"PuTTY",
          {"putty", "-serial", device, "-sercfg", "115200,8,n,1,N"},
          {"DISPLAY=" + x.Display, "HOME=" + home.string()}};
}

// A status frame as the device sends it, its pulse count new each time: what the window shows
// changes every second of a run too.
TBytes CountingStatusFrame(uint16_t pulses) {
  TSensorStatus status;
  status.CurrentPulses = pulses;
  return StatusFrame(status);
}

void MeasurePeerStartup(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "start-up to mapped beside PuTTY, %d runs each...\n", c.StartupRuns);
  const auto x = StartXServer(c);
  if (!x) {
    r.Peer.Skipped = "no Xvfb";
    return;
  }
  const TPty line;
  std::vector<TMappedProgram> programs(3);  // [TPeerProgram]
  programs[peerWindow] = {"operator window", {c.WindowPath, "--exit-when-shown"}, x->Env, true};
  programs[peerText] = {
      "one-line window", {c.BarePath, "--text", "--exit-when-shown"}, x->Env, true};
  programs[peerPutty] = Putty(c, line.Path(), *x);
  const auto figures = TimeToMapped(c, x->Display, programs, c.StartupRuns, "peer", r);
  for (int p : {peerWindow, peerText, peerPutty}) r.Peer.Mapped[p] = figures[p].Mapped;
  for (int p : {peerWindow, peerText}) r.Peer.Shown[p] = figures[p].Shown;
}

void MeasurePeerRun(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "CPU during a run beside PuTTY over %.0f s...\n",
               c.CpuWarmupSeconds + c.CpuSeconds);
  TSimChild sim({}, c.ChildLog);
  const std::string port = sim.PortLine();
  const auto xWindow = StartXServer(c);
  const auto xPutty = StartXServer(c);
  if (port.empty() || !xWindow || !xPutty) {
    r.Problems.push_back("peer: vestrel-sim or an X server did not start");
    return;
  }
  TWindow window{"window during a run", {c.WindowPath, "--port", port, "--start-run"}, "connected"};
  if (!StartAll(c, "peer", {&window}, {xWindow->Env}, r)) return;
  TPty line;
  TMapWatch watch(xPutty->Display);
  const TMappedProgram putty = Putty(c, line.Path(), *xPutty);
  const auto puttyProcess = Start(c, putty.Argv, putty.Env);
  const auto mapped = watch.WaitForMapped(30000);
  if (!mapped) {
    r.Problems.push_back("peer: PuTTY never mapped its window");
    return;
  }
  watch.Focus(mapped->Window);  // the window in front, as the operator window is

  // A frame every second from now to the span's end, the warm-up's included.
  uint16_t pulses = 0;
  int64_t next = NowNs();
  const auto feedUntil = [&](int64_t end) {
    for (; next < end; next += 1'000'000'000) {
      SleepUntil(next);
      line.Write(CountingStatusFrame(++pulses));
    }
    SleepUntil(end);
  };
  feedUntil(next + static_cast<int64_t>(c.CpuWarmupSeconds * 1e9));
  const TSpan span(
      {window.Process->Id(), xWindow->Server->Id(), puttyProcess->Id(), xPutty->Server->Id()});
  feedUntil(span.StartNs() + static_cast<int64_t>(c.CpuSeconds * 1e9));
  const std::vector<TCpuUse> use = span.End(r.Peer.Seconds);
  // The last frame may have gone out a moment ago: a second to take it.
  for (int i = 0; i < 100 && line.WaitingForPort() > 0; ++i) SleepUntil(NowNs() + 10'000'000);
  r.Peer.FramesUnread = static_cast<int>(line.WaitingForPort());
  for (auto [f, i] : {std::pair{&r.Peer.Window, 0}, std::pair{&r.Peer.Putty, 2}}) {
    f->CpuPercent = use[i].Percent;
    f->WakeupsPerSec = use[i].WakeupsPerSec;
    f->XCpuPercent = use[i + 1].Percent;
    f->Ran = true;
  }
  if (puttyProcess->Wait(0)) r.Problems.push_back("peer: PuTTY ended during the span");
  if (r.Peer.FramesUnread > 0)
    r.Problems.push_back("peer: PuTTY left " + std::to_string(r.Peer.FramesUnread) +
                         " bytes unread on its line");
  window.Quit();
  if (!window.Labels || window.Labels->find("Sim|") == std::string::npos)
    r.Problems.push_back("peer: the window during a run showed no status");
}

}  // namespace

void RunPeer(const TBenchConfig& c, TResults& r) {
  if (!OnPath("putty")) {
    r.Peer.Skipped = "PuTTY is not installed (`make bench` installs Debian's `putty`)";
    std::fprintf(stderr, "peer: skipped, %s\n", r.Peer.Skipped.c_str());
    return;
  }
  MeasurePeerStartup(c, r);
  if (r.Peer.Skipped.empty()) MeasurePeerRun(c, r);
}
