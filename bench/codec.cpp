// The frame codec and the receiver, with Google Benchmark. Boost's crc_xmodem_t is the same
// CRC as ours (polynomial 0x1021, initial 0, no reflection); Boost's crc_xmodem_type is a
// different, reflected one, and would not agree on a single checksum.
#include <benchmark/benchmark.h>
#include <boost/crc.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <vector>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Codec.h"
#include "Commands.h"
#include "Frame.h"
#include "Percentile.h"
#include "Receiver.h"
#include "Wire.h"

namespace {

constexpr size_t CrcBlock = 4096;

const std::vector<uint8_t>& RandomBlock() {
  static const std::vector<uint8_t> block = [] {
    std::vector<uint8_t> b(CrcBlock);
    std::mt19937 rng(1234);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }();
  return block;
}

uint16_t BoostXmodem(const uint8_t* data, size_t n) {
  boost::crc_xmodem_t crc;
  crc.process_bytes(data, n);
  return crc.checksum();
}

std::vector<uint8_t> StatusFrame() {
  TSensorStatus s;
  s.IsOdometer = 1;
  s.CalibrationPulses = 1000;
  s.InManualCalibration = 1;
  s.CurrentPulses = 321;
  s.MetersToTravel = 2000;
  s.TimeLimitSeconds = 1440;
  return ::StatusFrame(s);
}

void BM_Crc16(benchmark::State& state) {
  const std::vector<uint8_t>& b = RandomBlock();
  for (auto _ : state) benchmark::DoNotOptimize(Crc16(b.data(), static_cast<uint16_t>(b.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Crc16);

void BM_BoostCrcXmodem(benchmark::State& state) {
  const std::vector<uint8_t>& b = RandomBlock();
  for (auto _ : state) benchmark::DoNotOptimize(BoostXmodem(b.data(), b.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_BoostCrcXmodem);

void CheckFrameOf(benchmark::State& state, const std::vector<uint8_t>& frame) {
  uint8_t payload[MaxPayloadCopy];
  uint8_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CheckFrame(frame.data(), static_cast<uint8_t>(frame.size()), payload, &n));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CheckFrameStatus(benchmark::State& state) { CheckFrameOf(state, StatusFrame()); }
BENCHMARK(BM_CheckFrameStatus);

void BM_CheckFrameMinimal(benchmark::State& state) {
  CheckFrameOf(state, EncodeFrame(RspAccepted, {}));
}
BENCHMARK(BM_CheckFrameMinimal);

// The port as the tick sees it, over bytes in memory.
struct TMemoryPort {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  uint32_t BytesAvailable() const { return static_cast<uint32_t>(Size - At); }
  uint8_t ReadByte() { return Data[At++]; }
};

// Whole serial-poll ticks (drain, complete, validate) over status frames waiting back to back.
void BM_ReceiverTicks(benchmark::State& state) {
  constexpr int Frames = 256;
  const std::vector<uint8_t> one = StatusFrame();
  std::vector<uint8_t> stream;
  for (int i = 0; i < Frames; ++i) stream.insert(stream.end(), one.begin(), one.end());
  TFrameReceiver rx;
  TRxFrame out;
  for (auto _ : state) {
    TMemoryPort port{stream.data(), stream.size()};
    int taken = 0;
    while (RxTick(rx, port, out)) taken += out.Result == RspStatus;
    if (taken != Frames) state.SkipWithError("a frame was lost");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * Frames);
}
BENCHMARK(BM_ReceiverTicks);

// Keeps the per-repetition rates of each benchmark while the console shows them as usual.
class TCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> BytesPerSec, ItemsPerSec;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.real_accumulated_time <= 0)
        continue;
      const std::string name = run.run_name.function_name;
      const auto b = run.counters.find("bytes_per_second");
      const auto i = run.counters.find("items_per_second");
      if (b != run.counters.end()) BytesPerSec[name].push_back(b->second.value);
      if (i != run.counters.end()) ItemsPerSec[name].push_back(i->second.value);
    }
  }
};

double Median(const std::vector<double>& v) { return v.empty() ? 0 : Percentile(v, 0.5); }

}  // namespace

void RunCodec(const TBenchConfig& c, TResults& r, int argc, char** argv) {
  const std::vector<uint8_t>& b = RandomBlock();
  r.Codec.CrcAgrees =
      Crc16(b.data(), static_cast<uint16_t>(b.size())) == BoostXmodem(b.data(), b.size()) &&
      Crc16(reinterpret_cast<const uint8_t*>("123456789"), 9) == 0x31C3;
  if (!r.Codec.CrcAgrees) r.Problems.push_back("Crc16 and Boost's crc_xmodem_t disagree");

  // Repetitions interleaved at random, so that a busy moment of the machine does not fall on
  // one side of the comparison only; each figure is the median of its repetitions.
  std::vector<std::string> args = {
      argv[0], "--benchmark_enable_random_interleaving=true",
      c.Quick ? "--benchmark_repetitions=3" : "--benchmark_repetitions=9",
      c.Quick ? "--benchmark_min_time=0.05" : "--benchmark_min_time=0.3"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);  // e.g. --benchmark_filter
  std::vector<char*> av;
  for (std::string& s : args) av.push_back(s.data());
  int ac = static_cast<int>(av.size());
  benchmark::Initialize(&ac, av.data());
  // Its own table goes with the progress messages; standard output is for the one table.
  TCollector collector;
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  r.Codec.Ran = true;
  r.Codec.Crc16BytesPerSec = Median(collector.BytesPerSec["BM_Crc16"]);
  r.Codec.BoostBytesPerSec = Median(collector.BytesPerSec["BM_BoostCrcXmodem"]);
  r.Codec.CheckFrameStatusPerSec = Median(collector.ItemsPerSec["BM_CheckFrameStatus"]);
  r.Codec.CheckFrameMinimalPerSec = Median(collector.ItemsPerSec["BM_CheckFrameMinimal"]);
  r.Codec.ReceiverStatusPerSec = Median(collector.ItemsPerSec["BM_ReceiverTicks"]);
}
