// Turns the incoming byte stream into whole frames. States are named for the byte expected
// next; every drop goes back to hunting for a start byte.
#pragma once

#include <cstdint>

#include "Frame.h"

enum TRxState : uint8_t { rxHunt = 0, rxLength = 1, rxBody = 2, rxEnd = 3 };

inline constexpr size_t RxBufferSize = 211;  // a LEN 209 frame stores its end byte at 210

struct TFrameReceiver {
  TRxState RxState = rxHunt;
  uint8_t RxIndex = 0;
  uint8_t RxRemaining = 0;
  bool RxComplete = false;
  uint8_t RxBuffer[RxBufferSize] = {};

  void Feed(uint8_t b);
};

// What one tick hands to the reply handling: a copy, so nested ticks cannot change it.
struct TRxFrame {
  uint8_t Result = CheckNoFrame;
  uint8_t Length = 0;
  uint8_t Payload[MaxPayloadCopy] = {};
};

// One serial-poll tick: drain until a frame is complete, then validate at most one. Returns
// true with out filled when a frame was taken. The port is asked first on every pass, even with
// a frame already complete, so a port failure ends the tick before anything is dispatched; the
// frame stays complete and the next tick whose BytesAvailable succeeds hands it on without
// reading. Any Port with BytesAvailable() and ReadByte() will do, so tests and the fuzzer can
// feed it without a device.
template <typename Port>
bool RxTick(TFrameReceiver& rx, Port& port, TRxFrame& out) {
  out.Length = 0;
  while (port.BytesAvailable() != 0 && !rx.RxComplete) rx.Feed(port.ReadByte());
  if (!rx.RxComplete) return false;
  rx.RxComplete = false;
  out.Result = CheckFrame(rx.RxBuffer, rx.RxIndex, out.Payload, &out.Length);
  return true;
}

// Any number of bytes at once, for readers that take whatever the line brought (the simulator,
// the command-line tool, the tests): each completed frame is validated and handed to
// onFrame(const TRxFrame&) before the next byte is fed, with RxBuffer and RxIndex still
// holding the frame as it arrived. Frames that fail CheckFrame are handed on too; the handler
// decides what to do with them.
template <typename Handler>
void RxFeed(TFrameReceiver& rx, const uint8_t* buf, size_t len, Handler&& onFrame) {
  TRxFrame frame;
  for (size_t i = 0; i < len; ++i) {
    rx.Feed(buf[i]);
    if (!rx.RxComplete) continue;
    rx.RxComplete = false;
    frame.Length = 0;
    frame.Result = CheckFrame(rx.RxBuffer, rx.RxIndex, frame.Payload, &frame.Length);
    onFrame(static_cast<const TRxFrame&>(frame));
  }
}
