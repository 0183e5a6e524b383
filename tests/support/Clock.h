// The steady clock as the tests and benchmarks read it.
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t NowMs() { return NowNs() / 1'000'000; }
