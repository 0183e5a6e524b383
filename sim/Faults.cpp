#include "Faults.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Diagnostics.h"
#include "Frame.h"

namespace {

// 115200 baud, 8N1: start bit, eight data bits, stop bit.
constexpr int64_t WireByteNs = 10 * 1'000'000'000LL / 115200;

}  // namespace

TReplyFaults::TReplyFaults(const TSimOptions& o)
    : DropRate(o.DropRate),
      CorruptRate(o.CorruptRate),
      NoiseRate(o.NoiseRate),
      SeedUsed(o.Seed ? *o.Seed : std::random_device{}()),
      Rng(SeedUsed) {}

bool TReplyFaults::Chance(double rate) {
  // Rates of 0 and 1 draw nothing from the generator, so a fault that is off does not shift the
  // draws of the others.
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  return std::uniform_real_distribution<double>(0, 1)(Rng) < rate;
}

std::optional<std::vector<uint8_t>> TReplyFaults::Apply(std::vector<uint8_t> frame,
                                                        std::string meaning,
                                                        const TTraceFn& trace) {
  if (Chance(DropRate)) {
    trace("   reply dropped (" + meaning + ")");
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (Chance(NoiseRate)) {
    const int count = std::uniform_int_distribution<int>(1, MaxNoiseBytes)(Rng);
    std::uniform_int_distribution<int> any(0, 255);
    while (int(bytes.size()) < count) {
      const auto b = static_cast<uint8_t>(any(Rng));
      if (b != FrameStart) bytes.push_back(b);
    }
    trace(TraceLine("->", bytes.data(), bytes.size(), "noise"));
  }
  if (Chance(CorruptRate)) {
    const size_t at = std::uniform_int_distribution<size_t>(0, frame.size() - 1)(Rng);
    const int bit = std::uniform_int_distribution<int>(0, 7)(Rng);
    frame[at] ^= static_cast<uint8_t>(1u << bit);
    meaning += "; bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
  }
  trace(TraceLine("->", frame.data(), frame.size(), meaning));
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

TOutQueue::TOutQueue(const TSimOptions& o)
    : ReplyDelayMs(o.ReplyDelayMs), Split(o.Split), WireSpeed(o.WireSpeed) {}

void TOutQueue::Queue(const std::vector<uint8_t>& bytes, int64_t nowNs) {
  // With Split and no delay, three bytes queued at 0 are due at 0, 2 and 4 ms; a reply queued at 1
  // ms then starts at 6 ms.
  int64_t due = nowNs + int64_t{ReplyDelayMs} * 1'000'000;
  // Replies leave in the order they were made, even when split ones overlap.
  if (!Out.empty()) due = std::max(due, Out.back().DueNs + (Split ? SplitGapNs : 0));
  for (uint8_t b : bytes) {
    Out.push_back({due, b});
    if (Split) due += SplitGapNs;
  }
}

void TOutQueue::Clear() {
  Out.clear();
  WaitingForRoom = false;
}

int64_t TOutQueue::StartOf(size_t k, int64_t lineFree) const {
  return WireSpeed ? std::max(Out[k].DueNs, lineFree) : Out[k].DueNs;
}

int TOutQueue::Flush(int fd, int64_t nowNs) {
  std::vector<uint8_t> chunk;
  std::vector<int64_t> starts;
  int64_t line = LineFreeNs;
  for (size_t k = 0; k < Out.size(); ++k) {
    const int64_t start = StartOf(k, line);
    if (start > nowNs) break;
    chunk.push_back(Out[k].Byte);
    starts.push_back(start);
    line = start + WireByteNs;
  }
  if (chunk.empty()) return 0;
  const ssize_t n = write(fd, chunk.data(), chunk.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      WaitingForRoom = errno != EINTR;
      return 0;
    }
    return errno;
  }
  WaitingForRoom = size_t(n) < chunk.size();
  if (n > 0) LineFreeNs = starts[size_t(n) - 1] + WireByteNs;
  Out.erase(Out.begin(), Out.begin() + n);
  return 0;
}
