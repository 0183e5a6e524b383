// Port discovery's figures: bench_ports on umockdev's made-up Linux machine (a program of its
// own for umockdev's preload library), and bench_ports_win.exe of the Windows build under wine
// in a prefix of its own, skipped when the run was given no Windows build. Both print the same
// line (ListingTimer.h).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Ports.h"

namespace {

// The listing program's line, read into `f`; false, with a problem noted, when none came.
bool ReadListing(const char* name, const std::vector<std::string>& argv, const TBenchConfig& c,
                 TPortsFigures& f, TResults& r) {
  const auto program = Start(c, argv);
  const auto line = program->WaitFor("ports ", 300000);
  program->Wait(60000);
  if (!line || std::sscanf(line->c_str(), "ports %d %d %lf %lf %lf %d", &f.Devices, &f.Found,
                           &f.MedianMs, &f.P99Ms, &f.SlowestMs, &f.Runs) != 6) {
    r.Problems.push_back(std::string(name) + " gave no figure (see " + c.ChildLog + ")");
    return false;
  }
  f.Ran = true;
  return true;
}

int Runs(const TBenchConfig& c) { return c.Quick ? 30 : 300; }

}  // namespace

void RunPorts(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "ports...\n");
  TPortsFigures& p = r.Ports;
  // The fake machine has two UARTs and two adapters; anything else is a listing gone wrong.
  if (ReadListing("bench_ports", {c.PortsPath, std::to_string(Runs(c))}, c, p, r) && p.Found != 4)
    r.Problems.push_back("bench_ports found " + std::to_string(p.Found) + " ports, not 4");
}

void RunWinPorts(const TBenchConfig& c, TResults& r) {
  const std::string exe = c.WineBuild + "/bench/win/bench_ports_win.exe";
  struct stat st {};
  if (c.WineBuild.empty() || stat(exe.c_str(), &st) != 0) {
    std::fprintf(stderr, "winports: no Windows build's bench_ports_win.exe, skipped\n");
    return;
  }
  std::fprintf(stderr, "winports...\n");
  const std::string wine = c.SourceDir + "/tests/win/wine.sh";
  const std::string prefix = c.WineBuild + "/bench-wineprefix";
  if (Start(c, {wine, prefix, "start"})->Wait(300000) != 0) {
    r.Problems.push_back("the wine prefix for winports did not start (see " + c.ChildLog + ")");
    return;
  }
  TPortsFigures& w = r.WinPorts;
  if (ReadListing("bench_ports_win", {wine, prefix, exe, std::to_string(Runs(c))}, c, w, r) &&
      w.Found != w.Devices)
    r.Problems.push_back("bench_ports_win described " + std::to_string(w.Found) + " of " +
                         std::to_string(w.Devices) + " ports");
  Start(c, {wine, prefix, "stop"})->Wait(60000);
}
