// The frame receiver on an arbitrary byte stream arriving in arbitrary chunks (input layout in
// Schedule.h): RxTick over an in-memory port whose BytesAvailable reports what is waiting of
// the chunks delivered so far, and which can fail on a chosen pass of the drain loop.
//
// After every byte and every tick the receiver must match the second reading in Reference.h
// (state, RxIndex never past 211, the stored bytes); a tick takes at most one frame and reads
// nothing after it; what it hands on is what the independent frame check says of the bytes it
// assembled; and the status record is decoded only from a sound status frame with a full
// record. The receiver lives in a heap block of its own size, so a write past RxBuffer stops
// AddressSanitizer. fuzz_reply drives the window's reply handling with the same input.
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "CommPort.h"
#include "Commands.h"
#include "Receiver.h"
#include "Reference.h"
#include "Schedule.h"

namespace {

// The chunks are consecutive runs of the input's front, so what waits is always the stretch
// between the bytes read and the bytes delivered.
struct MemoryPort {
  const uint8_t* Stream = nullptr;
  size_t Delivered = 0;
  size_t Consumed = 0;
  ref::PortFault Fault = ref::PortFault::None;  // of the current tick
  unsigned Pass = 0;
  const TFrameReceiver* Rx = nullptr;
  ref::Receiver* Model = nullptr;

  size_t Waiting() const { return Delivered - Consumed; }

  uint32_t BytesAvailable() {
    // Called once per pass, after the previous byte went through the state machine.
    FUZZ_CHECK(Rx->RxIndex <= RxBufferSize);
    FUZZ_CHECK(SameState(*Rx, *Model));
    if (ref::FailsNow(Fault, ++Pass, Rx->RxComplete)) throw ECommError{ceStatus, EIO};
    return static_cast<uint32_t>(Waiting());
  }
  uint8_t ReadByte() {
    FUZZ_CHECK(Waiting() > 0);
    FUZZ_CHECK(!Rx->RxComplete);  // nothing is read once a frame is complete
    const uint8_t b = Stream[Consumed++];
    Model->Feed(b);  // the model takes the byte the receiver is about to take
    return b;
  }
};

void LinkTick(TFrameReceiver& rx, ref::Receiver& model, MemoryPort& port, ref::PortFault fault) {
  // The second reading runs the whole tick on a copy first, to say what the tick must do.
  ref::Receiver predicted = model;
  const ref::TickOutcome expect =
      ref::Tick(predicted, port.Stream + port.Consumed, port.Waiting(), fault);

  port.Fault = fault;
  port.Pass = 0;
  const size_t consumedBefore = port.Consumed;
  TRxFrame out;
  out.Length = 0xEE;  // the tick must reset it
  std::memset(out.Payload, 0x5A, sizeof out.Payload);
  bool dispatched = false;
  bool failed = false;
  try {
    dispatched = RxTick(rx, port, out);
  } catch (const ECommError&) {
    failed = true;
  }
  FUZZ_CHECK(failed == expect.PortFailed);
  FUZZ_CHECK(dispatched == expect.Dispatched);
  FUZZ_CHECK(port.Consumed - consumedBefore == expect.BytesRead);
  // The model fed byte by byte from ReadByte has kept pace with the receiver; taking the frame
  // is the one step the tick does outside the state machine.
  if (dispatched) model.complete = false;
  FUZZ_CHECK(model == predicted);
  FUZZ_CHECK(Equal(rx, model));
  FUZZ_CHECK(rx.RxIndex <= RxBufferSize);
  FUZZ_CHECK(dispatched || failed || out.Length == 0);
  if (!dispatched) return;

  FUZZ_CHECK(expect.FrameSize <= RxBufferSize);
  const ref::Verdict v = ref::CheckFrame(expect.Frame, expect.FrameSize);
  FUZZ_CHECK(out.Result == v.Result);
  const size_t n = v.Sound ? v.PayloadLength : 0;
  FUZZ_CHECK(out.Length == n);
  if (n > 0) FUZZ_CHECK(std::memcmp(out.Payload, v.Payload, n) == 0);
  for (size_t i = n; i < MaxPayloadCopy; ++i) FUZZ_CHECK(out.Payload[i] == 0x5A);

  // The status record is decoded only from a sound status frame with a full record.
  TSensorStatus status;
  const bool decoded = out.Result == RspStatus && DecodeStatus(out.Payload, out.Length, status);
  FUZZ_CHECK(decoded ==
             (v.Sound && v.Result == RspStatus && n >= StatusRecordSize && v.Payload[0] == 4));
}

void RunLinkSide(const uint8_t* data, const std::vector<Step>& steps) {
  // On the heap, in a block of its own size: a write past RxBuffer is caught.
  const auto rx = std::make_unique<TFrameReceiver>();
  ref::Receiver model;
  MemoryPort port;
  port.Stream = data;
  port.Rx = rx.get();
  port.Model = &model;
  for (const Step& s : steps) {
    FUZZ_CHECK(s.Chunk == data + port.Delivered);
    port.Delivered += s.ChunkSize;
    for (unsigned t = 0; t < s.Ticks; ++t)
      LinkTick(*rx, model, port, t == 0 ? s.Fault : ref::PortFault::None);
  }
  while (port.Waiting() > 0 || rx->RxComplete) LinkTick(*rx, model, port, ref::PortFault::None);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunLinkSide(data, ReadSteps(data, size));
  return 0;
}
