// The faults a test asks the simulator for. What happens to a reply (dropped, a bit flipped,
// noise before it) is drawn from one seeded generator, so a run can be repeated; when its bytes
// may leave (a delay, a byte at a time, at the pace of a real line) is the out queue's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Options.h"

using TTraceFn = std::function<void(const std::string&)>;

class TReplyFaults {
 public:
  explicit TReplyFaults(const TSimOptions& o);
  uint64_t Seed() const { return SeedUsed; }

  // The bytes that go out for one reply frame, or nothing when it is dropped. Each fault that
  // strikes is traced with the reply's meaning.
  std::optional<std::vector<uint8_t>> Apply(std::vector<uint8_t> frame, std::string meaning,
                                            const TTraceFn& trace);

 private:
  bool Chance(double rate);

  double DropRate, CorruptRate, NoiseRate;
  uint64_t SeedUsed;
  std::mt19937_64 Rng;
};

// Bytes waiting to be written, each with the time it may leave (nanoseconds, steady clock).
class TOutQueue {
 public:
  explicit TOutQueue(const TSimOptions& o);

  void Queue(const std::vector<uint8_t>& bytes, int64_t nowNs);
  size_t Size() const { return Out.size(); }
  void Clear();                                    // also forgets a full line
  bool Blocked() const { return WaitingForRoom; }  // the port took less than was due: wait for room
  void Unblock() { WaitingForRoom = false; }
  // When the first waiting byte may leave; only while something waits.
  int64_t NextDue() const { return StartOf(0, LineFreeNs); }

  // Writes every byte whose time has come; 0, or the errno of a failed write.
  int Flush(int fd, int64_t nowNs);

 private:
  struct TOutByte {
    int64_t DueNs;
    uint8_t Byte;
  };
  int64_t StartOf(size_t k, int64_t lineFree) const;

  uint32_t ReplyDelayMs;
  bool Split, WireSpeed;
  std::deque<TOutByte> Out;
  int64_t LineFreeNs = 0;  // --wire-speed: when the line can take the next byte
  bool WaitingForRoom = false;
};
