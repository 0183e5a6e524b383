// CheckFrame on any bytes and any total. Input: the first byte is `total`, the rest are the
// received bytes (zero-padded when the input is shorter than total).
//
// The bytes sit in a heap block of exactly `total` bytes and the payload buffer is a block of
// exactly 205, so AddressSanitizer stops any read past what was received and any copy past
// what the caller must provide. Every verdict is compared with the second reading in
// Reference.h, and a frame that is accepted must be rebuilt, byte for byte, from what
// CheckFrame handed back.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Frame.h"
#include "Reference.h"

namespace {

constexpr uint8_t PayloadFill = 0x5A;
constexpr uint8_t LengthUntouched = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t total = data[0];
  const size_t have = std::min<size_t>(size - 1, total);

  const std::unique_ptr<uint8_t[]> frame(new uint8_t[total]);
  if (have > 0) std::memcpy(frame.get(), data + 1, have);
  std::fill(frame.get() + have, frame.get() + total, uint8_t{0});

  const std::unique_ptr<uint8_t[]> payload(new uint8_t[MaxPayloadCopy]);
  std::fill(payload.get(), payload.get() + MaxPayloadCopy, PayloadFill);
  uint8_t payloadLen = LengthUntouched;

  const uint8_t result = CheckFrame(frame.get(), total, payload.get(), &payloadLen);
  const ref::Verdict v = ref::CheckFrame(frame.get(), total);
  FUZZ_CHECK(result == v.Result);

  // The CRC routine against the bit-at-a-time one, on whatever the input holds.
  FUZZ_CHECK(Crc16(data, static_cast<uint16_t>(std::min<size_t>(size, 0xFFFF))) ==
             ref::Crc(data, std::min<size_t>(size, 0xFFFF)));

  const size_t n = v.Sound ? v.PayloadLength : 0;
  FUZZ_CHECK(n <= MaxPayloadCopy);
  if (n > 0) {
    FUZZ_CHECK(payloadLen == n);
    FUZZ_CHECK(std::memcmp(payload.get(), v.Payload, n) == 0);
  } else {
    // Empty payloads and every rejection leave the length byte alone.
    FUZZ_CHECK(payloadLen == LengthUntouched);
  }
  for (size_t i = n; i < MaxPayloadCopy; ++i) FUZZ_CHECK(payload[i] == PayloadFill);
  if (!v.Sound) return 0;

  // Rebuild the frame from CMD and the copied payload. LEN < total, so start byte to CRC
  // (LEN + 1 bytes) was all received; the end byte is not CheckFrame's business.
  const size_t len = frame[1];
  if (n <= MaxSendPayload) {
    uint8_t encoded[MaxSendFrame];
    const size_t length = EncodeFrame(payload.get(), static_cast<uint8_t>(n), result, encoded);
    FUZZ_CHECK(length == n + 6);
    FUZZ_CHECK(std::memcmp(encoded, frame.get(), len + 1) == 0);
    FUZZ_CHECK(encoded[len + 1] == FrameEnd);
  } else {
    // 201..205 payload bytes: accepted although never sent, so EncodeFrame refuses them.
    uint8_t rebuilt[MaxFrameBytes];
    rebuilt[0] = FrameStart;
    rebuilt[1] = static_cast<uint8_t>(len);
    rebuilt[2] = result;
    std::memcpy(rebuilt + 3, payload.get(), n);
    const uint16_t crc = Crc16(rebuilt + 1, static_cast<uint16_t>(n + 2));
    rebuilt[3 + n] = static_cast<uint8_t>(crc >> 8);
    rebuilt[4 + n] = static_cast<uint8_t>(crc & 0xFF);
    FUZZ_CHECK(std::memcmp(rebuilt, frame.get(), len + 1) == 0);
    uint8_t unused[MaxSendFrame];
    FUZZ_CHECK(EncodeFrame(payload.get(), static_cast<uint8_t>(n), result, unused) == 0);
  }
  return 0;
}
