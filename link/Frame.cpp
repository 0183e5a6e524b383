#include "Frame.h"

#include <array>
#include <cstring>

#include "CommPort.h"
#include "Commands.h"

namespace {

// Entry i is the register after shifting i << 8 through eight steps of the polynomial 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> CrcTable = MakeCrcTable();
static_assert(CrcTable[0] == 0x0000 && CrcTable[1] == 0x1021 && CrcTable[255] == 0x1EF0);

}  // namespace

uint16_t Crc16(const uint8_t* data, uint16_t count) {
  uint16_t crc = 0;
  for (uint16_t i = 0; i < count; ++i)
    crc = static_cast<uint16_t>(CrcTable[(data[i] ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
  return crc;
}

size_t EncodeFrame(const uint8_t* payload, uint8_t n, uint8_t cmd, uint8_t* out) {
  if (n > MaxSendPayload) return 0;
  out[0] = FrameStart;
  out[1] = static_cast<uint8_t>(n + 4);
  out[2] = cmd;
  if (n > 0) std::memcpy(out + 3, payload, n);
  const uint16_t crc = Crc16(out + 1, static_cast<uint16_t>(n + 2));
  out[3 + n] = static_cast<uint8_t>(crc >> 8);
  out[4 + n] = static_cast<uint8_t>(crc & 0xFF);
  out[5 + n] = FrameEnd;
  return size_t{n} + 6;
}

std::vector<uint8_t> EncodeFrame(uint8_t cmd, const std::vector<uint8_t>& payload) {
  // Checked here: the length would otherwise be cut to 8 bits before the limit is applied.
  if (payload.size() > MaxSendPayload) return {};
  std::vector<uint8_t> out(MaxSendFrame);
  out.resize(EncodeFrame(payload.data(), static_cast<uint8_t>(payload.size()), cmd, out.data()));
  return out;
}

void SendFrame(TCommPort& port, const uint8_t* payload, uint8_t n, uint8_t cmd) {
  uint8_t frame[MaxSendFrame];
  const size_t length = EncodeFrame(payload, n, cmd, frame);
  if (length == 0) return;
  port.Write(frame, static_cast<uint32_t>(length));
}

void SendRequest(TCommPort& port, std::span<const uint8_t> payload) {
  SendFrame(port, payload.data(), static_cast<uint8_t>(payload.size()), CmdRequest);
}

uint8_t CheckFrame(const uint8_t* frame, uint8_t total, uint8_t* payload, uint8_t* payloadLen) {
  if (total < 2 || total > MaxFrameBytes) return CheckNoFrame;
  if (frame[0] != FrameStart) return CheckNoFrame;
  // LEN < total keeps the checksum, which sits at LEN - 1 and LEN, inside what was received;
  // so the copy below, at most LEN - 4 <= 205 bytes, stays inside too.
  const uint8_t len = frame[1];
  if (len >= total) return CheckNoFrame;
  if (len < 4) return CheckBadCrc;
  const uint16_t received = static_cast<uint16_t>(frame[len - 1] << 8 | frame[len]);
  if (Crc16(frame + 1, static_cast<uint16_t>(len - 2)) != received) return CheckBadCrc;
  const uint8_t n = static_cast<uint8_t>(len - 4);
  if (n > 0) {
    std::memcpy(payload, frame + 3, n);
    *payloadLen = n;
  }
  return frame[2];
}
