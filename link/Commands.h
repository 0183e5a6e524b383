// The device's command set: one request command with sub-commands, three replies, and the
// status record. 16-bit values travel high byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

inline constexpr uint8_t CmdRequest = 0xF4;

// The first byte of a request's payload, and of the status record. Unscoped: it is a byte on the
// line as much as a name.
enum TSubCommand : uint8_t {
  SubStartManual = 1,
  SubFinish = 2,
  SubStop = 3,
  SubStatus = 4,
  SubForcedConfig = 5,
};

inline constexpr uint8_t RspStatus = 0x40;
inline constexpr uint8_t RspAccepted = 0x86;
inline constexpr uint8_t RspRefused = 0x95;

// The largest value a 16-bit field of the line can carry.
inline constexpr uint16_t Max16 = 0xFFFF;

// What the device takes: a run over 10 to 2000 metres, a figure of 1 to 65535 pulses per km.
inline constexpr uint16_t MinRunMetres = 10;
inline constexpr uint16_t MaxRunMetres = 2000;
inline constexpr uint16_t MinPulsesPerKm = 1;
inline constexpr uint16_t MaxPulsesPerKm = Max16;
// The most a status record can tell: pulses counted in a run, seconds of a run's time limit.
inline constexpr uint16_t MaxPulseCount = Max16;
inline constexpr uint16_t MaxTimeLimitSeconds = Max16;

inline constexpr size_t StatusRecordSize = 14;

struct TSensorStatus {
  uint8_t IsOdometer = 0;
  uint8_t IsCalibrated = 0;
  uint16_t CalibrationPulses = 0;
  uint8_t InManualCalibration = 0;
  uint16_t CurrentPulses = 0;
  uint16_t MetersToTravel = 0;
  uint16_t TimeLimitSeconds = 0;

  friend bool operator==(const TSensorStatus&, const TSensorStatus&) = default;
};

// A flag byte of the status record means yes only as 1; any other value is no.
inline constexpr bool IsYes(uint8_t flag) { return flag == 1; }

// A 16-bit value as the line carries it, high byte first.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

// True when p holds a status record: at least 14 bytes, the first being the sub-command 4.
// Bytes past the 14th are ignored.
bool DecodeStatus(const uint8_t* p, size_t n, TSensorStatus& out);

// The 14-byte record as the device sends it (bytes 1 and 2, not interpreted, are zero).
void EncodeStatus(const TSensorStatus& s, uint8_t out[StatusRecordSize]);

// Request payloads, each an array of its own to hand to SendRequest whole. The requests that
// carry a value are the sub-command and the value, high byte first.
inline constexpr std::array<uint8_t, 3> ValueRequest(TSubCommand sub, uint16_t value) {
  return {sub, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}
inline constexpr std::array<uint8_t, 3> StartManualRequest(uint16_t metres) {
  return ValueRequest(SubStartManual, metres);
}
inline constexpr std::array<uint8_t, 3> ForcedConfigRequest(uint16_t pulsesPerKm) {
  return ValueRequest(SubForcedConfig, pulsesPerKm);
}
// The requests that are their sub-command alone: finish, stop, status.
inline constexpr std::array<uint8_t, 1> OneByteRequest(TSubCommand sub) { return {sub}; }

// A request payload taken apart. Value is the distance of a start or the figure of a forced
// configuration, present only when the payload carries both of its bytes; bytes after them are
// ignored. Sub may be any byte: whether it names a request is the reader's to judge.
struct TRequest {
  uint8_t Sub = 0;
  std::optional<uint16_t> Value;
};
// False for an empty payload, which names no request at all.
bool DecodeRequest(const uint8_t* p, size_t n, TRequest& out);
