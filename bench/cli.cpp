// vestrel-cli as scripts use it, in loops: one status request per process, timed from just
// before the spawn to the exit reaped, against a simulator that stays up the whole time. Beside
// it --version, the process alone, and --port auto, which on a machine without a single USB
// adapter stops after the discovery: the two differ by what finding the adapter costs.
// Then a calibration finished by itself once a pulse count is reached, on a line that loses a
// third of the replies: how late the finish goes out, read from the count the device took it at
// (the vehicle gives a pulse every 5 ms).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Cli.h"
#include "Measure.h"
#include "Percentile.h"
#include "SimChild.h"

void RunCli(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "vestrel-cli status, %d runs...\n", c.CliRuns);
  TSimChild sim({}, c.ChildLog);
  const std::string port = sim.PortLine();
  if (port.empty()) {
    r.Problems.push_back("vestrel-cli: vestrel-sim did not start");
    return;
  }
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<double> status, version, automatic;
  TCliFigures& f = r.Cli;
  for (int run = -1; run < c.CliRuns; ++run) {  // run -1 warms the file cache
    const auto s = TimedRun(c, {c.CliPath, "--port", port, "status"}, devNull);
    const auto v = TimedRun(c, {c.CliPath, "--version"}, devNull);
    const auto a = TimedRun(c, {c.CliPath, "--port", "auto", "status"}, devNull);
    if (!s || !v || !a) {
      r.Problems.push_back("vestrel-cli: cannot start " + c.CliPath);
      break;
    }
    if (s->Code != 0) f.AllAnswered = false;
    if (run < 0) continue;
    status.push_back(s->Ms);
    version.push_back(v->Ms);
    automatic.push_back(a->Ms);
  }
  if (devNull >= 0) close(devNull);
  if (!f.AllAnswered) r.Problems.push_back("vestrel-cli: a status run did not exit 0");
  if (status.empty()) return;
  f.Ran = true;
  f.Runs = static_cast<int>(status.size());
  f.StatusMedianMs = Percentile(status, 0.5);
  f.StatusMinMs = Percentile(status, 0);
  f.StatusMaxMs = Percentile(status, 1);
  f.VersionMedianMs = Percentile(version, 0.5);
  f.AutoMedianMs = Percentile(automatic, 0.5);
}

namespace {

constexpr int LatenessTarget = 400;  // pulses
constexpr double MsPerPulse = 5;     // 72 km/h at 10,000 pulses a km: 200 pulses a second

}  // namespace

void RunCliLateness(const TBenchConfig& c, TResults& r) {
  const int runs = c.Quick ? 5 : 20;
  std::fprintf(stderr,
               "vestrel-cli calibrate --finish-after-pulses, a third of replies lost, "
               "%d runs...\n",
               runs);
  TCliFigures& f = r.Cli;
  std::vector<double> late;
  const std::regex pulses(R"("pulses":(\d+))");
  for (int run = 0; run < runs; ++run) {
    TSimChild sim({"--speed", "72", "--true-ppk", "10000", "--drop", "0.33", "--seed",
                   std::to_string(run + 1)},
                  c.ChildLog);
    const std::string port = sim.PortLine();
    if (port.empty()) {
      r.Problems.push_back("vestrel-cli lateness: vestrel-sim did not start");
      return;
    }
    TProcess::TSpawn spawn;
    spawn.Argv = {c.CliPath,
                  "--no-record",
                  "--json",
                  "--port",
                  port,
                  "calibrate",
                  "100",
                  "--finish-after-pulses",
                  std::to_string(LatenessTarget)};
    spawn.StderrFile = c.ChildLog;
    std::smatch m;
    try {
      TProcess cli(spawn);
      const auto code = cli.Wait(120000);
      if (code != 0 || !std::regex_search(cli.Out, m, pulses)) {
        f.LatenessAllFinished = false;
        continue;
      }
    } catch (const std::exception&) {
      r.Problems.push_back("vestrel-cli lateness: cannot start " + c.CliPath);
      return;
    }
    late.push_back((std::stod(m[1]) - LatenessTarget) * MsPerPulse);
  }
  if (!f.LatenessAllFinished)
    r.Problems.push_back("vestrel-cli lateness: a calibration did not finish with its count");
  if (late.empty()) return;
  f.LatenessRan = true;
  f.LatenessRuns = static_cast<int>(late.size());
  f.LatenessMedianMs = Percentile(late, 0.5);
  f.LatenessSlowestMs = Percentile(late, 1);
}
