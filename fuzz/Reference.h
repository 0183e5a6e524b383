// Second readings of the frame rules, written apart from link/ so that the fuzzers compare two
// implementations instead of asking the code under test to judge itself: a bit-at-a-time
// CRC-16/XMODEM, the frame check step by step, and the receiver's state machine.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken invariant: say which, then die the way libFuzzer records as a crash.
[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n*** invariant broken at %s:%d: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(cond)                              \
  do {                                                \
    if (!(cond)) FuzzFail(#cond, __FILE__, __LINE__); \
  } while (0)

namespace ref {

inline constexpr uint8_t NoFrame = 0x00;
inline constexpr uint8_t BadCrc = 0xFF;

// Polynomial 0x1021, register 0, most significant bit first, no reflection, no final XOR.
inline uint16_t Crc(const uint8_t* data, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

struct Verdict {
  uint8_t Result = NoFrame;
  bool Sound = false;        // passed every check; Result is then the CMD byte
  size_t PayloadLength = 0;  // meaningful when Sound
  const uint8_t* Payload = nullptr;
};

// The frame check on frame[0 .. total-1], reading nothing else.
inline Verdict CheckFrame(const uint8_t* frame, size_t total) {
  Verdict v;
  if (total < 2 || total > 210) return v;
  if (frame[0] != 0xCE) return v;
  const size_t len = frame[1];
  if (len >= total) return v;
  v.Result = BadCrc;
  if (len < 4) return v;
  const unsigned received = unsigned{frame[len - 1]} * 256 + frame[len];
  if (Crc(frame + 1, len - 2) != received) return v;
  v.Sound = true;
  v.Result = frame[2];
  v.PayloadLength = len - 4;
  v.Payload = frame + 3;
  return v;
}

// The receiver's state machine, on a stored-bytes record of its own. States are numbered as the
// real one's so they can be compared.
struct Receiver {
  enum State : uint8_t { Hunt = 0, Length = 1, Body = 2, End = 3 };
  State state = Hunt;
  std::array<uint8_t, 256> stored{};  // the frame being assembled, start byte first
  size_t count = 0;                   // bytes in stored
  unsigned remaining = 0;             // body bytes still expected
  bool complete = false;

  void Store(uint8_t b) {
    // The rules never store more than 211 bytes; if this reading did, it would be wrong too.
    if (count >= 211) FuzzFail("second reading stored more than 211 bytes", __FILE__, __LINE__);
    stored[count++] = b;
  }

  void Feed(uint8_t b) {
    switch (state) {
      case Hunt:
        if (b == 0xCE) {
          count = 0;
          Store(b);
          state = Length;
        }
        return;
      case Length:
        remaining = (b + 255u) % 256u;  // LEN - 1 in eight bits
        Store(b);
        state = Body;
        return;
      case Body:
        if (remaining > 0) --remaining;
        Store(b);
        if (remaining == 0)
          state = End;  // wins over the length limit, so LEN 209 still gets its end byte
        else if (count >= 210)
          state = Hunt;
        return;
      case End:
        if (b == 0xEC) {
          Store(b);
          complete = true;
        }
        state = Hunt;
        return;
    }
  }

  bool operator==(const Receiver& o) const {
    return state == o.state && count == o.count && remaining == o.remaining &&
           complete == o.complete &&
           std::equal(stored.begin(), stored.begin() + count, o.stored.begin());
  }
};

// How the port's byte count fails during a tick (none, or on one chosen pass of the drain loop).
enum class PortFault : uint8_t {
  None = 0,
  FirstPass = 1,
  OnceComplete = 2,  // the pass that follows the end byte, or the first if a frame waits already
  SecondPass = 3,
};

inline bool FailsNow(PortFault fault, unsigned pass, bool complete) {
  return (fault == PortFault::FirstPass && pass == 1) ||
         (fault == PortFault::SecondPass && pass == 2) ||
         (fault == PortFault::OnceComplete && complete);
}

// One serial-poll tick over the waiting bytes, of which it takes BytesRead from the front.
struct TickOutcome {
  bool PortFailed = false;
  bool Dispatched = false;
  size_t BytesRead = 0;
  // What is handed to the frame check when Dispatched: the receiver's stored bytes.
  const uint8_t* Frame = nullptr;
  size_t FrameSize = 0;
};

inline TickOutcome Tick(Receiver& rx, const uint8_t* waiting, size_t available,
                        PortFault fault = PortFault::None) {
  TickOutcome out;
  for (unsigned pass = 1;; ++pass) {
    if (FailsNow(fault, pass, rx.complete)) {
      out.PortFailed = true;
      return out;
    }
    if (out.BytesRead == available || rx.complete) break;
    rx.Feed(waiting[out.BytesRead++]);
  }
  if (!rx.complete) return out;
  rx.complete = false;
  out.Dispatched = true;
  out.Frame = rx.stored.data();
  out.FrameSize = rx.count;
  return out;
}

}  // namespace ref
