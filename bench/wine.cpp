// The Windows build under wine (bench/wine.sh does the work): the window connected on an
// unchanging status and with its port closed, vestrel-cli.exe watch, each with its own wine
// server, in the same minutes; then the window's reply latency. Skipped, and said so, when the
// run was given no Windows build.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Wine.h"

namespace {

// "wine KEY a=1 b=2": KEY and its fields.
std::map<std::string, std::string> Fields(std::istringstream& in) {
  std::map<std::string, std::string> f;
  std::string item;
  while (in >> item) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) f[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return f;
}

double Num(const std::map<std::string, std::string>& f, const std::string& key) {
  const auto it = f.find(key);
  return it == f.end() ? 0 : std::stod(it->second);
}

}  // namespace

void RunWine(const TBenchConfig& c, TResults& r) {
  if (c.WineBuild.empty()) {
    r.Wine.Skipped = "no Windows build given (make bench builds one when the Windows Qt is there)";
    std::fprintf(stderr, "wine: skipped, %s\n", r.Wine.Skipped.c_str());
    return;
  }
  const double seconds = c.Quick ? 20 : 60;
  std::fprintf(stderr, "Windows under wine, %.0f s...\n", seconds + 5);
  const auto script = Start(
      c, {c.SourceDir + "/bench/wine.sh", c.WineBuild, c.SimPath, c.WineWork,
          std::to_string(seconds), "5", std::to_string(c.LatencySamples), c.Quick ? "5" : "20"});
  // A line at least every few minutes (its windows' minutes, then the latency's); none at the
  // end of its output.
  while (const auto line = script->ReadLine(600000)) {
    std::istringstream in(*line);
    std::string tag, key;
    in >> tag >> key;
    if (tag != "wine") continue;
    if (key == "problem") {
      std::string rest;
      std::getline(in, rest);
      r.Problems.push_back("wine:" + rest);
      continue;
    }
    const auto f = Fields(in);
    if (key == "reconnect") {
      r.Wine.Reconnect.Ran = true;
      r.Wine.Reconnect.Returns = static_cast<int>(Num(f, "returns"));
      r.Wine.Reconnect.MedianMs = Num(f, "median_ms");
      r.Wine.Reconnect.SlowestMs = Num(f, "slowest_ms");
      continue;
    }
    if (key == "latency") {
      r.Wine.Latency.Ran = true;
      r.Wine.Latency.Samples = static_cast<int>(Num(f, "samples"));
      r.Wine.Latency.Lost = static_cast<int>(Num(f, "lost"));
      r.Wine.Latency.P50Us = Num(f, "p50_us");
      r.Wine.Latency.P99Us = Num(f, "p99_us");
      r.Wine.Latency.MaxUs = Num(f, "max_us");
      continue;
    }
    TWineProcess* p = key == "window_connected"       ? &r.Wine.Connected
                      : key == "window_closed"        ? &r.Wine.Closed
                      : key == "cli_watch"            ? &r.Wine.CliWatch
                      : key == "window_waiting"       ? &r.Wine.Waiting
                      : key == "window_closed_beside" ? &r.Wine.ClosedBeside
                                                      : nullptr;
    if (p == nullptr) continue;
    p->Ran = true;
    p->CpuPercent = Num(f, "cpu");
    p->ProgramCpuPercent = Num(f, "program_cpu");
    p->ServerCpuPercent = Num(f, "server_cpu");
    p->SwitchesPerSec = Num(f, "switches");
  }
  script->Wait(60000);
  r.Wine.Seconds = seconds;
}
