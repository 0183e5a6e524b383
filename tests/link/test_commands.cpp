// Device command set: request payloads as they reach the wire, and the status record.
#include <gtest/gtest.h>

#include <vector>

#include "Commands.h"
#include "Frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pins the exact bytes of requests and of the status record. Request payloads are compared alone
// and then as whole frames from EncodeFrame; a reply goes the other way, through CheckFrame to its
// payload and through DecodeStatus to a TSensorStatus. Encoding and decoding are held to the same
// literal bytes, so a mistake made alike in both directions still shows.
Bytes Wire(const Bytes& payload) {
  uint8_t frame[MaxSendFrame];
  // The size is narrowed to one byte, so a payload passed here must stay under 256 bytes.
  const size_t n =
      EncodeFrame(payload.data(), static_cast<uint8_t>(payload.size()), CmdRequest, frame);
  return Bytes(frame, frame + n);
}

Bytes StartManual(uint16_t metres) {
  const auto p = StartManualRequest(metres);
  return Bytes(p.begin(), p.end());
}

Bytes ForcedConfig(uint16_t pulses) {
  const auto p = ForcedConfigRequest(pulses);
  return Bytes(p.begin(), p.end());
}

TEST(Requests, PayloadsAndFrames) {
  struct {
    const char* name;
    Bytes payload;
    Bytes expected;
  } const cases[] = {
      {"start 20 m", StartManual(20), {0x01, 0x00, 0x14}},
      {"start 2000 m", StartManual(2000), {0x01, 0x07, 0xD0}},
      {"start, high byte first", StartManual(0xABCD), {0x01, 0xAB, 0xCD}},
      {"forced 1000 pulses/km", ForcedConfig(1000), {0x05, 0x03, 0xE8}},
      {"forced 65535 pulses/km", ForcedConfig(65535), {0x05, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.payload, c.expected);
  }
  // The second byte is the payload size plus 4: one payload byte gives 0x05 in a frame of 7 bytes,
  // three give 0x07 in a frame of 9.
  EXPECT_EQ(Wire({SubStatus}), (Bytes{0xCE, 0x05, 0xF4, 0x04, 0x74, 0x71, 0xEC}));
  EXPECT_EQ(Wire(StartManual(20)), (Bytes{0xCE, 0x07, 0xF4, 0x01, 0x00, 0x14, 0x57, 0xED, 0xEC}));
  EXPECT_EQ(Wire(StartManual(500)), (Bytes{0xCE, 0x07, 0xF4, 0x01, 0x01, 0xF4, 0x99, 0xF2, 0xEC}));
}

// After the leading 4 and two zero bytes come the fields in declaration order, two-byte ones high
// byte first: 0x03 0xE8 is 1000, 0x00 0x3C is 60.
const Bytes ExampleRecord{0x04, 0x00, 0x00, 0x01, 0x00, 0x03, 0xE8,
                          0x01, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x3C};
const Bytes ExampleReply{0xCE, 0x12, 0x40, 0x04, 0x00, 0x00, 0x01, 0x00, 0x03, 0xE8,
                         0x01, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x3C, 0xB9, 0x92, 0xEC};

TEST(StatusRecord, DecodesTheReplyOffTheWire) {
  uint8_t payload[MaxPayloadCopy];
  uint8_t length = 0;
  // Fatal on failure, because payload and length mean something only once the frame has passed.
  ASSERT_EQ(
      CheckFrame(ExampleReply.data(), static_cast<uint8_t>(ExampleReply.size()), payload, &length),
      RspStatus);
  TSensorStatus s;
  ASSERT_TRUE(DecodeStatus(payload, length, s));
  EXPECT_EQ(s, (TSensorStatus{1, 0, 1000, 1, 10, 20, 60}));
}

TEST(StatusRecord, EncodesTheDevicesReply) {
  uint8_t record[StatusRecordSize];
  EncodeStatus(TSensorStatus{1, 0, 1000, 1, 10, 20, 60}, record);
  EXPECT_EQ(Bytes(record, record + StatusRecordSize), ExampleRecord);
  uint8_t frame[MaxSendFrame];
  const size_t n = EncodeFrame(record, StatusRecordSize, RspStatus, frame);
  EXPECT_EQ(Bytes(frame, frame + n), ExampleReply);
}

TEST(StatusRecord, RoundTripKeepsEveryFieldApart) {
  // Distinct high and low bytes in every field, so a swapped or shifted byte shows.
  const TSensorStatus values[] = {
      {1, 1, 0x0102, 1, 0x0304, 0x0506, 0x0708},
      {0, 2, 0xFFFF, 0xFF, 0x8000, 0x00FF, 0xFF00},
  };
  for (const auto& v : values) {
    uint8_t record[StatusRecordSize];
    EncodeStatus(v, record);
    // No field is held in bytes 1 and 2, so comparing the decoded struct would not show a stray
    // value there.
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[2], 0);
    TSensorStatus back;
    ASSERT_TRUE(DecodeStatus(record, StatusRecordSize, back));
    EXPECT_EQ(back, v);
  }
}

TEST(StatusRecord, WhatIsAndIsNotARecord) {
  Bytes longer = ExampleRecord;
  longer.insert(longer.end(), 6, 0xFF);
  Bytes wrongEcho = ExampleRecord;
  wrongEcho[0] = 0x05;
  const Bytes shortByOne(ExampleRecord.begin(), ExampleRecord.end() - 1);
  const TSensorStatus example{1, 0, 1000, 1, 10, 20, 60};
  // Differs from example in every field, so a refused decode that wrote even one of them is caught
  // by the comparison in the loop.
  const TSensorStatus untouched{7, 7, 7777, 7, 7777, 7777, 7777};

  struct {
    const char* name;
    Bytes payload;
    bool accepted;
  } const cases[] = {
      {"exactly 14 bytes", ExampleRecord, true},
      {"bytes after the 14th are ignored", longer, true},
      {"empty payload", {}, false},
      {"first byte not 4", wrongEcho, false},
      {"13 bytes starting with 4", shortByOne, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy, so that reading past n shows under the sanitizer build.
    const std::vector<uint8_t> exact(c.payload);
    TSensorStatus s = untouched;
    EXPECT_EQ(DecodeStatus(exact.data(), exact.size(), s), c.accepted);
    EXPECT_EQ(s, c.accepted ? example : untouched);
  }
}

}  // namespace
