// vestrel-cli --trace: every frame sent and received, one line each on standard error, with the
// time to the millisecond, for a workshop to send support what happened on the line:
//   14:03:27.512 -> CE 05 F4 04 74 71 EC  | status request
//   14:03:27.530 <- CE 12 40 04 ... EC  | status: odometer yes, calibrated no at 0 pulses/km, ...
// The session calls it only when it was given one, so without --trace it costs a test of a
// null pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "FrameText.h"

class TLineTrace {
 public:
  explicit TLineTrace(std::string portName) : PortName(std::move(portName)) {}

  void Sent(std::span<const uint8_t> requestPayload);
  void Received(const uint8_t* buf, size_t n);
  // Input waiting before a request, dropped unread: it answers nothing asked.
  void Dropped(size_t count);

 private:
  void Line(const std::string& text);

  std::string PortName;
  bool Started = false;
  TReceivedTrace Rx{DescribeReply};
};
