// Port discovery on Windows: bench_ports_win.exe from the Windows build, run under wine in a
// prefix of its own. Skipped, with a note, when there is no Windows build (`make windows`).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Bench.h"
#include "Children.h"

// Runs the wine script's start, the benchmark and stop in turn on one prefix, each waited for
// before the next. The figures come back as one text line read into r.WinPorts; failures go to
// r.Problems, while a missing program leaves r untouched.
void RunWinPorts(const TBenchConfig& c, TResults& r) {
  const char* winBuild = std::getenv("VESTREL_WIN_BUILD");
  const std::string build = winBuild != nullptr ? winBuild : c.SourceDir + "/build-win";
  const std::string exe = build + "/tests/win/bench_ports_win.exe";
  struct stat st {};
  if (stat(exe.c_str(), &st) != 0) {
    std::fprintf(stderr, "winports: no %s, skipped\n", exe.c_str());
    return;
  }
  std::fprintf(stderr, "winports...\n");
  const std::string wine = c.SourceDir + "/tests/win/wine.sh";
  const std::string prefix = build + "/bench-wineprefix";
  {
    TChild start({wine, prefix, "start"}, c.ChildLog);
    if (start.Wait(300000) != 0) {
      r.Problems.push_back("the wine prefix for winports did not start (see " + c.ChildLog + ")");
      return;
    }
  }
  {
    TChild bench({wine, prefix, exe, c.Quick ? "30" : "300"}, c.ChildLog);
    const auto line = bench.WaitFor("winports ", 300000);
    TWinPortsFigures& w = r.WinPorts;
    // sscanf writes straight into the results and may fill some before it fails, so Ran, set once
    // all five are read, marks them complete.
    if (!line || std::sscanf(line->c_str(), "winports %d %d %lf %lf %d", &w.Ports, &w.Found,
                             &w.MedianMs, &w.SlowestMs, &w.Runs) != 5) {
      r.Problems.push_back("bench_ports_win gave no figure (see " + c.ChildLog + ")");
    } else {
      w.Ran = true;
      // The timings stand even so: 8 ports with 7 found keeps Ran true and adds "described 7 of 8
      // ports".
      if (w.Found != w.Ports)
        r.Problems.push_back("bench_ports_win described " + std::to_string(w.Found) + " of " +
                             std::to_string(w.Ports) + " ports");
    }
    bench.Wait(60000);
  }
  // Reached after a missing figure too, so the started prefix still gets its stop.
  TChild stop({wine, prefix, "stop"}, c.ChildLog);
  stop.Wait(60000);
}
