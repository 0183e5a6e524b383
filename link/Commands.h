// The device's command set: one request command with sub-commands, three replies, and the
// status record. 16-bit values travel high byte first.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t CmdRequest = 0xF4;

enum : uint8_t {
  SubStartManual = 1,
  SubFinish = 2,
  SubStop = 3,
  SubStatus = 4,
  SubForcedConfig = 5,
};

inline constexpr uint8_t RspStatus = 0x40;
inline constexpr uint8_t RspAccepted = 0x86;
inline constexpr uint8_t RspRefused = 0x95;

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

// True when p holds a status record: at least 14 bytes, the first being the sub-command 4.
// Bytes past the 14th are ignored.
bool DecodeStatus(const uint8_t* p, size_t n, TSensorStatus& out);

// The 14-byte record as the device sends it (bytes 1 and 2, not interpreted, are zero).
void EncodeStatus(const TSensorStatus& s, uint8_t out[StatusRecordSize]);

// Request payloads; each returns its length (3 for start and forced configuration, else 1).
size_t StartManualPayload(uint16_t metres, uint8_t out[3]);
size_t ForcedConfigPayload(uint16_t pulsesPerKm, uint8_t out[3]);
