// Port discovery's figure, from bench_ports run as a child (it needs umockdev's preload).
#include <cstdio>
#include <string>

#include "Bench.h"
#include "Children.h"

void RunPorts(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "ports...\n");
  std::vector<std::string> argv = {c.PortsPath};
  if (c.Quick) {
    argv.push_back("--benchmark_repetitions=3");
    argv.push_back("--benchmark_min_time=0.02");
  }
  TChild child(argv, c.ChildLog);
  const auto line = child.WaitFor("ports ", 120000);
  TPortsFigures& p = r.Ports;
  if (!line || std::sscanf(line->c_str(), "ports %d %d %lf %lf %d", &p.Terminals, &p.Found,
                           &p.MedianMs, &p.SlowestMs, &p.Repetitions) != 5) {
    r.Problems.push_back("bench_ports gave no figure (see " + c.ChildLog + ")");
    return;
  }
  p.Ran = true;
  // The fake machine has two UARTs and two adapters; anything else is a listing gone wrong.
  if (p.Found != 4)
    r.Problems.push_back("bench_ports found " + std::to_string(p.Found) + " ports, not 4");
}
