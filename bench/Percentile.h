// Percentiles of a benchmark's samples, for every program of the benchmarks (the Windows ones
// included).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// p in 0..1; v unsorted. Nearest rank: p99 of 1,000 samples is the 990th, never a value between
// two, and p50 of an even count is the lower of the middle two.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}
