// A frame in words, for whoever traces the line: the simulator's -v and vestrel-cli's --trace
// both write each frame as "<- CE 05 F4 04 74 71 EC  | status request", so that what one side
// sent reads the same as what the other received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Receiver.h"

// "CE 05 F4": each byte in two upper-case hex digits, a space between.
std::string HexBytes(const uint8_t* p, size_t n);

// A request frame after CheckFrame (result: its CMD or a CheckFrame failure code), as the
// device takes it: "start a run over 500 m", "bad checksum: no reply".
std::string DescribeRequest(uint8_t result, const uint8_t* payload, size_t n);

// A reply frame after CheckFrame, as the program that asked takes it: "accepted", "refused",
// the status record, "bad checksum: ignored".
std::string DescribeReply(uint8_t result, const uint8_t* payload, size_t n);

std::string DescribeStatus(const TSensorStatus& s);

// One line of a trace: the direction ("->" sent, "<-" received), the bytes, what they are.
std::string TraceLine(const char* direction, const uint8_t* p, size_t n,
                      const std::string& meaning);

// The bytes a program receives, cut as its receiver cuts them: each frame as it arrived, with
// what it is, and the bytes that formed no frame (noise, a frame broken off). The bytes of a
// frame still arriving wait for the rest of it.
class TReceivedTrace {
 public:
  using TLineFn = std::function<void(const std::string&)>;

  // describe: DescribeReply or DescribeRequest, for the side this trace is on.
  using TDescribeFn = std::string (*)(uint8_t result, const uint8_t* payload, size_t n);
  explicit TReceivedTrace(TDescribeFn describe) : Describe(describe) {}

  void Feed(const uint8_t* buf, size_t n, const TLineFn& line);
  // What was half received is forgotten, as the receiver it follows forgets it, and said so.
  void Reset(const TLineFn& line);

 private:
  void Skipped(size_t count, const TLineFn& line, const char* why);

  TDescribeFn Describe;
  TFrameReceiver Rx;
  std::vector<uint8_t> Pending;  // bytes that formed no frame, then the frame begun
};
