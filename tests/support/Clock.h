// The one clock of the tests and the benchmarks: CLOCK_MONOTONIC, read through clock_gettime.
// A start-up time subtracts a child's own report ("shown <ns>", read with NowNs() in the child)
// from the moment the parent took just before the spawn (NowNs() in the parent): both sides
// read this same system clock, which every process on the machine shares, so the difference
// means something. Header-only and free of Qt, so that the window programs the benchmarks
// start read it too. The Windows build's programs only time spans within themselves; there it
// is the performance counter, through the standard library.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <chrono>
#else
#include <time.h>
#endif

inline int64_t NowNs() {
#ifdef _WIN32
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
#endif
}

inline int64_t NowMs() { return NowNs() / 1'000'000; }
