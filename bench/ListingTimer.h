// What the two port-listing programs share (bench_ports on a made-up Linux machine,
// bench_ports_win on a made-up Windows one): `ListPorts` timed one call at a time after a
// warm-up, and the one line vestrel_bench reads from their standard output:
//   ports DEVICES FOUND MEDIAN_MS P99_MS SLOWEST_MS RUNS
// FOUND is the fewest ports the check counted in any listing.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Clock.h"
#include "Percentile.h"
#include "PortList.h"

// The number of timed listings: the program's one argument, else 300.
inline int ListingRuns(int argc, char** argv) {
  return argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
}

template <class TCount>  // size_t (const std::vector<TPortInfo>&): the ports it should list
void TimeListings(int devices, int runs, TCount count) {
  size_t found = 0;
  for (int i = 0; i < 5; ++i) found = count(ListPorts());  // caches, the system's and ours
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const int64_t start = NowNs();
    const std::vector<TPortInfo> listed = ListPorts();
    ms.push_back(static_cast<double>(NowNs() - start) / 1e6);
    found = std::min(found, count(listed));
  }
  std::printf("ports %d %zu %.4f %.4f %.4f %zu\n", devices, found, Percentile(ms, 0.5),
              Percentile(ms, 0.99), Percentile(ms, 1), ms.size());
  std::fflush(stdout);
}
