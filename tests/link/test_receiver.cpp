// Frame receiver: byte streams run through the serial-poll tick, checking which frames come
// out of which tick and where the state machine stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "CommPort.h"
#include "RawFrame.h"
#include "Receiver.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes waiting at the port: a plain in-memory stream. throwAt makes BytesAvailable fail
// once, when that many bytes have been read, as a vanished device would.
struct TByteStream {
  // With failAt left out the stream never fails; with a value it fails when the position reaches
  // exactly that count.
  explicit TByteStream(Bytes bytes, std::optional<size_t> failAt = std::nullopt)
      : data(std::move(bytes)), throwAt(failAt) {}

  Bytes data;
  size_t pos = 0;
  std::optional<size_t> throwAt;

  uint32_t BytesAvailable() {
    if (throwAt && *throwAt == pos) {
      // Cleared before throwing, so that the next call at the same position succeeds and the test
      // can go on with the same stream.
      throwAt.reset();
      throw ECommError{ceStatus, EIO};
    }
    return static_cast<uint32_t>(data.size() - pos);
  }
  // at() throws when the receiver reads more than BytesAvailable announced, so reading too far
  // fails the test.
  uint8_t ReadByte() { return data.at(pos++); }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// 0x11 is neither the start nor the end byte, so a receiver hunting through filler finds no frame
// in it.
Bytes Filler(size_t n) { return Bytes(n, 0x11); }

const Bytes Accepted{0xCE, 0x04, 0x86, 0x3D, 0x8A, 0xEC};
const Bytes Refused{0xCE, 0x04, 0x95, 0x1F, 0xD8, 0xEC};

struct TDispatched {
  uint8_t result;
  Bytes payload;
  // The receiver's count of stored bytes at dispatch, with start and end byte included: 6 for a
  // frame with an empty payload.
  int rxIndex = -1;  // -1: not checked
};

struct TStreamCase {
  const char* name;
  Bytes stream;
  std::vector<TDispatched> frames;  // one per tick, in order
  int endState = -1;                // after the stream is drained; -1: not checked
  int endIndex = -1;
};

TEST(FrameReceiver, StreamCases) {
  const Bytes statusRecord{0x04, 0x00, 0x00, 0x01, 0x00, 0x03, 0xE8,
                           0x01, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x3C};
  const Bytes withStarts{0xCE, 0x01, 0xCE, 0xCE};
  Bytes badCrc = Accepted;
  // Index 4 is the second checksum byte. Start, LEN and end byte stay right, so the receiver
  // completes the frame and only CheckFrame objects.
  badCrc[4] ^= 0x01;

  // A byte that fails as end byte is used up: the 0xCE in that place is dropped, the rest of that
  // frame is skipped while hunting, and Refused is the first frame out. The body limit is 208
  // bytes after LEN, an index of 210. LEN 209 needs exactly those 208 and completes at 211 with
  // the end byte, while LEN 210 would need one more and is abandoned.
  const TStreamCase cases[] = {
      {"nothing waiting", {}, {}, rxHunt, 0},
      {"acceptance in one tick", Accepted, {{0x86, {}, 6}}, rxHunt},
      {"noise before the start byte", Cat({{0x00, 0xEC, 0x04, 0xFF}, Accepted}), {{0x86, {}, 6}}},
      {"start bytes inside the body are data",
       RawFrame(0x40, withStarts),
       {{0x40, withStarts, 10}}},
      {"status reply", RawFrame(0x40, statusRecord), {{0x40, statusRecord, 20}}},
      {"two frames, two ticks", Cat({Accepted, Refused}), {{0x86, {}, 6}, {0x95, {}, 6}}},
      {"bad checksum reaches CheckFrame", badCrc, {{CheckBadCrc, {}, 6}}},
      {"wrong end byte drops the frame", {0xCE, 0x04, 0x86, 0x3D, 0x8A, 0x00}, {}, rxHunt, 5},
      {"0xCE in the end byte's place starts nothing",
       Cat({{0xCE, 0x04, 0x86, 0x3D, 0x8A}, {0xCE, 0x04, 0x86, 0x3D, 0x8A, 0xEC}, Refused}),
       {{0x95, {}, 6}}},
      {"LEN 1 completes with RxIndex 4", {0xCE, 0x01, 0x33, 0xEC}, {{CheckBadCrc, {}, 4}}},
      {"longest accepted frame", RawFrame(0x40, Filler(204)), {{0x40, Filler(204), 210}}},
      {"LEN 209 completes at 211, refused", RawFrame(0x40, Filler(205)), {{CheckNoFrame, {}, 211}}},
      {"LEN 0 still collecting after 207 body bytes",
       Cat({{0xCE, 0x00}, Filler(207)}),
       {},
       rxBody,
       209},
      {"LEN 0 hunts again after 208 body bytes", Cat({{0xCE, 0x00}, Filler(208)}), {}, rxHunt, 210},
      {"LEN 0 then a frame", Cat({{0xCE, 0x00}, Filler(208), Accepted}), {{0x86, {}, 6}}},
      {"LEN 210 abandoned like LEN 0", Cat({{0xCE, 210}, Filler(208)}), {}, rxHunt, 210},
      {"LEN 255 then a frame", Cat({{0xCE, 255}, Filler(208), Refused}), {{0x95, {}, 6}}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameReceiver rx;
    TByteStream port{c.stream};
    std::vector<TDispatched> got;
    TRxFrame out;
    // Each true return hands over one frame; false means the waiting bytes ran out without
    // completing one.
    while (RxTick(rx, port, out)) {
      // Copied at once, because the next tick reuses out and moves RxIndex on.
      got.push_back({out.Result, Bytes(out.Payload, out.Payload + out.Length), rx.RxIndex});
      // A tick stops right after the end byte; what follows waits for the next tick.
      ASSERT_GT(port.pos, 0u);
      EXPECT_EQ(port.data[port.pos - 1], FrameEnd);
      // Stops a receiver that keeps dispatching without end. One surplus frame passes here and is
      // reported by the size comparison after the loop.
      ASSERT_LE(got.size(), c.frames.size() + 1);
    }
    EXPECT_EQ(port.pos, c.stream.size()) << "the tick that dispatches nothing drains everything";
    EXPECT_FALSE(rx.RxComplete);

    // Must be fatal, since the loop below indexes both lists with the same counter.
    ASSERT_EQ(got.size(), c.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].result, c.frames[i].result);
      EXPECT_EQ(got[i].payload, c.frames[i].payload);
      if (c.frames[i].rxIndex >= 0) {
        EXPECT_EQ(got[i].rxIndex, c.frames[i].rxIndex);
      }
    }
    if (c.endState >= 0) {
      EXPECT_EQ(rx.RxState, c.endState);
    }
    if (c.endIndex >= 0) {
      EXPECT_EQ(rx.RxIndex, c.endIndex);
    }
  }
}

TEST(FrameReceiver, FrameSplitAcrossTicksCompletesWhenItsEndArrives) {
  TFrameReceiver rx;
  TRxFrame out;
  // 0x99 is noise ahead of the start byte. LEN 4 calls for three bytes before the end byte; only
  // 0x86 has come, so the state stays at rxBody until 0x3D and 0x8A arrive.
  TByteStream port{{0x99, 0xCE, 0x04, 0x86}};
  EXPECT_FALSE(RxTick(rx, port, out));
  EXPECT_EQ(rx.RxState, rxBody);
  // The stream keeps a position rather than an iterator, so appending is harmless even if the
  // vector moves its storage.
  port.data.insert(port.data.end(), {0x3D, 0x8A});
  EXPECT_FALSE(RxTick(rx, port, out));
  EXPECT_EQ(rx.RxState, rxEnd);
  port.data.push_back(0xEC);
  ASSERT_TRUE(RxTick(rx, port, out));
  EXPECT_EQ(out.Result, 0x86);
  EXPECT_EQ(out.Length, 0);
}

// The tick resets the length it hands on, so an empty payload never inherits the last one.
TEST(FrameReceiver, EmptyPayloadAfterAFullOneHasLengthZero) {
  TFrameReceiver rx;
  TRxFrame out;
  // The first frame has two payload bytes and the second none. The same out serves both ticks, so
  // a length left over from the first would show as 2.
  TByteStream port{Cat({RawFrame(0x40, {0x04, 0x05}), Accepted})};
  ASSERT_TRUE(RxTick(rx, port, out));
  EXPECT_EQ(out.Length, 2);
  ASSERT_TRUE(RxTick(rx, port, out));
  EXPECT_EQ(out.Result, 0x86);
  EXPECT_EQ(out.Length, 0);
}

TEST(FrameReceiver, PortFailureAfterTheEndByteKeepsTheFrameForTheNextTick) {
  TFrameReceiver rx;
  TRxFrame out;
  // The failure is set right behind the first frame's end byte, where the receiver asks once more
  // for waiting bytes although the frame is already complete.
  TByteStream port(Cat({Accepted, Refused}), Accepted.size());

  EXPECT_THROW(RxTick(rx, port, out), ECommError);
  // The finished frame survives the exception only through this flag; if it were cleared before
  // the failing call, 0x86 would be lost.
  EXPECT_TRUE(rx.RxComplete);
  EXPECT_EQ(port.pos, Accepted.size());

  ASSERT_TRUE(RxTick(rx, port, out));
  EXPECT_EQ(out.Result, 0x86);
  EXPECT_EQ(port.pos, Accepted.size()) << "the frame is handed on without reading";

  // After the kept frame is handed on, the receiver hunts normally again and reads the second
  // frame from where the stream stood.
  ASSERT_TRUE(RxTick(rx, port, out));
  EXPECT_EQ(out.Result, 0x95);
}

}  // namespace
