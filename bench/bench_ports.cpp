// Listing the serial ports of a machine with 40 terminals: a legacy PC's 38 (32 ttyS, 2 with a
// UART, the console, ptmx and 4 virtual consoles) and two USB adapters, on umockdev's fake
// sysfs and udev. A program of its own because it runs under umockdev's preload library,
// which would stand between every other benchmark and the system. Google Benchmark's table
// goes to standard error; standard output gets one line for vestrel_bench:
//   ports TERMINALS FOUND MEDIAN_MS SLOWEST_MS REPETITIONS
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "FakeMachine.h"
#include "PortList.h"

namespace {

constexpr int Terminals = 40;
size_t Found = 0;

void BM_ListPorts(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<TPortInfo> ports = ListPorts();
    Found = ports.size();
    benchmark::DoNotOptimize(ports.data());
  }
}
BENCHMARK(BM_ListPorts)->Unit(benchmark::kMillisecond);

// The time of one listing in each repetition, while the console shows them as usual.
class TCollector : public benchmark::ConsoleReporter {
 public:
  std::vector<double> Ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      Ms.push_back(run.real_accumulated_time * 1e3 / static_cast<double>(run.iterations));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RunUnderUmockdev(argv);
  TFakeMachine machine;
  machine.AddLegacyPc();
  machine.Plug({.Tty = "ttyUSB0"});
  machine.Plug({.Tty = "ttyACM0", .Driver = "cdc_acm", .Acm = true, .Product = "Arduino Uno"});

  std::vector<std::string> args = {argv[0], "--benchmark_repetitions=9",
                                   "--benchmark_min_time=0.2"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);  // --benchmark_min_time=0.02 ...
  std::vector<char*> av;
  for (std::string& s : args) av.push_back(s.data());
  int ac = static_cast<int>(av.size());
  benchmark::Initialize(&ac, av.data());
  TCollector collector;
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  if (collector.Ms.empty()) return 1;

  std::vector<double> ms = collector.Ms;
  std::sort(ms.begin(), ms.end());
  std::printf("ports %d %zu %.4f %.4f %zu\n", Terminals, Found, ms[(ms.size() - 1) / 2],
              ms.back(), ms.size());
  return 0;
}
