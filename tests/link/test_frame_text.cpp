// The received bytes cut into the lines of a trace, as the receiver cuts them: what a support
// engineer reads must be what the program took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameText.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes Accepted = {0xCE, 0x04, 0x86, 0x3D, 0x8A, 0xEC};
const Bytes Refused = {0xCE, 0x04, 0x95, 0x1F, 0xD8, 0xEC};
const Bytes Status = {0xCE, 0x12, 0x40, 0x04, 0x00, 0x00, 0x01, 0x00, 0x03, 0xE8,
                      0x01, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x3C, 0xB9, 0x92, 0xEC};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(FrameText, ReceivedBytesAsFramesAndSkippedBytes) {
  Bytes badCrc = Accepted;
  badCrc[4] ^= 0x01;
  Bytes noEnd = Refused;
  noEnd.back() = 0x00;
  const struct {
    const char* Name;
    std::vector<Bytes> Chunks;  // as the reads brought them
    std::vector<std::string> Lines;
  } cases[] = {
      {"a status record",
       {Status},
       {"<- CE 12 40 04 00 00 01 00 03 E8 01 00 0A 00 14 00 3C B9 92 EC  | status: odometer "
        "yes, calibrated no at 1000 pulses/km, run yes, 10 pulses, 20 m, limit 60 s"}},
      {"an acceptance and a refusal in one read",
       {Join({Accepted, Refused})},
       {"<- CE 04 86 3D 8A EC  | accepted", "<- CE 04 95 1F D8 EC  | refused"}},
      {"a bad checksum", {badCrc}, {"<- CE 04 86 3D 8B EC  | bad checksum: ignored"}},
      {"noise before a frame",
       {Join({{0x11, 0x22}, Refused})},
       {"<- 11 22  | 2 bytes skipped: no frame", "<- CE 04 95 1F D8 EC  | refused"}},
      // A frame split over reads is one line, once it is whole; bytes that cannot start one are
      // said at once.
      {"a frame in two reads, noise after it",
       {Bytes(Accepted.begin(), Accepted.begin() + 3),
        Join({Bytes(Accepted.begin() + 3, Accepted.end()), {0x7F}})},
       {"<- CE 04 86 3D 8A EC  | accepted", "<- 7F  | 1 byte skipped: no frame"}},
      {"a frame without its end byte",
       {Join({noEnd, Accepted})},
       {"<- CE 04 95 1F D8 00  | 6 bytes skipped: no frame", "<- CE 04 86 3D 8A EC  | accepted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TReceivedTrace trace(DescribeReply);
    std::vector<std::string> lines;
    for (const Bytes& chunk : c.Chunks)
      trace.Feed(chunk.data(), chunk.size(), [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines, c.Lines);
  }
}

// A frame begun before a reset is forgotten, as the receiver forgets it at each request, and
// the trace says so.
TEST(FrameText, ResetForgetsAFrameBegun) {
  TReceivedTrace trace(DescribeReply);
  std::vector<std::string> lines;
  const auto keep = [&](const std::string& l) { lines.push_back(l); };
  trace.Feed(Status.data(), 5, keep);
  trace.Reset(keep);
  trace.Reset(keep);  // nothing more to say
  trace.Feed(Accepted.data(), Accepted.size(), keep);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"<- CE 12 40 04 00  | 5 bytes skipped: a frame not finished",
                                      "<- CE 04 86 3D 8A EC  | accepted"}));
}

TEST(FrameText, RequestsAndRepliesInWords) {
  const uint8_t start[] = {SubStartManual, 0x01, 0xF4};
  const uint8_t forced[] = {SubForcedConfig, 0x03, 0xE8};
  const uint8_t status[] = {SubStatus};
  EXPECT_EQ(DescribeRequest(CmdRequest, start, 3), "start a run over 500 m");
  EXPECT_EQ(DescribeRequest(CmdRequest, forced, 3), "forced configuration at 1000 pulses/km");
  EXPECT_EQ(DescribeRequest(CmdRequest, status, 1), "status request");
  EXPECT_EQ(DescribeRequest(0x12, nullptr, 0), "unknown command 0x12: no reply");
  EXPECT_EQ(DescribeReply(RspStatus, status, 1), "status reply without a status record: ignored");
  EXPECT_EQ(DescribeReply(0x41, nullptr, 0), "unknown reply 0x41: ignored");
  EXPECT_EQ(DescribeReply(CheckNoFrame, nullptr, 0), "not a frame: ignored");
}

}  // namespace
