// The input shared by fuzz_receiver and fuzz_reply: a byte stream arriving in chunks, and a
// schedule of ticks, pending requests, port failures and box answers around it.
//
// Layout (FuzzedDataProvider): stream bytes are taken from the front, the schedule from the
// back, so a seed that is just frames on the wire is already a useful input. Each step reads
// from the back one control byte (bits 0-1: ticks to run, 0-3; bits 2-5: pending flags to set
// before them, start/stop/finish/forced configuration; bits 6-7: a port failure in the step's
// first tick, ref::PortFault, link side only), one byte of answers for the step's boxes (bit
// set: run a nested tick before answering, window side only), and a chunk length (0-255);
// then that many stream bytes arrive from the front before the ticks. When the input is used
// up, the fuzzer ticks until nothing is left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Receiver.h"
#include "Reference.h"

struct Step {
  const uint8_t* Chunk = nullptr;  // into the input, which outlives the run
  size_t ChunkSize = 0;
  unsigned Ticks = 0;
  unsigned Flags = 0;  // bit 0 start, 1 stop, 2 finish, 3 forced configuration
  ref::PortFault Fault = ref::PortFault::None;
  uint8_t Answers = 0;
};

// The same split FuzzedDataProvider makes (single bytes from the back, zero once the input is
// used up; runs of bytes from the front), without copying the chunks.
inline std::vector<Step> ReadSteps(const uint8_t* data, size_t size) {
  const uint8_t* front = data;
  const uint8_t* back = data + size;
  const auto fromBack = [&]() -> uint8_t { return front < back ? *--back : 0; };
  std::vector<Step> steps;
  while (front < back) {
    Step s;
    const uint8_t control = fromBack();
    s.Ticks = control & 3u;
    s.Flags = (control >> 2) & 15u;
    s.Fault = static_cast<ref::PortFault>(control >> 6);
    s.Answers = fromBack();
    s.ChunkSize = std::min<size_t>(fromBack(), static_cast<size_t>(back - front));
    s.Chunk = front;
    front += s.ChunkSize;
    steps.push_back(s);
  }
  return steps;
}

// The scalars and the newest stored byte; cheap enough for every byte.
inline bool SameState(const TFrameReceiver& rx, const ref::Receiver& model) {
  // The model has its own enum for the states, numbered as the receiver's.
  if (static_cast<int>(rx.RxState) != static_cast<int>(model.state) ||
      rx.RxComplete != model.complete)
    return false;
  if (rx.RxIndex != model.count || rx.RxRemaining != model.remaining) return false;
  return model.count == 0 || rx.RxBuffer[rx.RxIndex - 1] == model.stored[model.count - 1];
}

inline bool Equal(const TFrameReceiver& rx, const ref::Receiver& model) {
  return SameState(rx, model) &&
         std::equal(model.stored.begin(), model.stored.begin() + model.count, rx.RxBuffer);
}
