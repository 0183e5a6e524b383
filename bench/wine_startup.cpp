// The Windows build's start-up under wine: vestrel.exe against a bare one-line window built the
// same way (bench/win/text_window.cpp), taking turns on an X server of their own, each timed
// from just before the spawn of its wine process to its first window mapped (MapTimer.h). Both
// run in one prefix whose wine server is kept up, as on a machine where wine already runs, and
// whose desktop the warm-up round makes. Skipped, and said so, without a Windows build.
#include <cstdio>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "MapTimer.h"
#include "Measure.h"
#include "WineStartup.h"

void RunWineStartup(const TBenchConfig& c, TResults& r) {
  TWineStartupFigures& f = r.WineStartup;
  if (c.WineBuild.empty()) {
    f.Skipped = "no Windows build given (make bench builds one when the Windows Qt is there)";
    std::fprintf(stderr, "wine start-up: skipped, %s\n", f.Skipped.c_str());
    return;
  }
  const auto x = StartXServer(c);
  if (!x) {
    f.Skipped = "no Xvfb";
    return;
  }
  std::fprintf(stderr, "Windows start-up under wine, %d runs each...\n", c.StartupRuns);
  const std::string wine = c.SourceDir + "/tests/win/wine.sh";
  const std::string prefix = c.WineWork + "/wine-startup";
  const std::vector<std::string> env = {"DISPLAY=" + x->Display};
  const auto server = Start(c, {wine, prefix, "start", "--gui"}, env);
  if (server->Wait(300000) != 0) {
    r.Problems.push_back("wine start-up: the wine prefix could not be made");
    return;
  }
  const std::vector<TMappedProgram> programs = {
      {"vestrel.exe", {wine, prefix, c.WineBuild + "/app/vestrel.exe"}, env},
      {"one-line window", {wine, prefix, c.WineBuild + "/bench/win/bench_text_window.exe"}, env},
  };
  const auto figures = TimeToMapped(c, x->Display, programs, c.StartupRuns, "wine start-up", r);
  f.Window = figures[0].Mapped;
  f.Text = figures[1].Mapped;
  Start(c, {wine, prefix, "stop"}, env)->Wait(60000);
}
