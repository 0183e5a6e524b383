// The odometer sensor the simulator plays: its state and its answer to each request. Nothing
// here touches a clock or a descriptor; the caller passes the time in, so every rule can be
// exercised without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"

// Milliseconds on a monotonic clock; only differences matter.
using TSimMillis = int64_t;

struct TSensorSettings {
  bool IsOdometer = true;
  bool RefuseAll = false;           // every operator request refused; status still answered
  uint32_t SpeedKmh = 36;           // the simulated vehicle's speed during a run
  uint32_t TruePulsesPerKm = 1000;  // what the wheel really gives
};

inline constexpr uint16_t MinTimeLimitSeconds = 60;
inline constexpr uint32_t TimeLimitSpeedKmh = 5;  // a run must be possible at walking pace

struct TSimReply {
  uint8_t Cmd = 0;
  std::vector<uint8_t> Payload;
  std::vector<uint8_t> Frame;  // the bytes to write
  std::string Meaning;         // for the trace: what the device did and why
};

class TSimSensor {
 public:
  explicit TSimSensor(const TSensorSettings& settings);

  // One validated frame (CMD and payload as CheckFrame gives them). Unknown commands and
  // sub-commands get no reply, as a device ignores what it does not understand.
  std::optional<TSimReply> Handle(uint8_t cmd, const uint8_t* payload, size_t n, TSimMillis now);

  // The record a status request would get now; also ends a run whose time is up.
  TSensorStatus Status(TSimMillis now);

  // Seconds allowed for a run over the given distance.
  static uint16_t TimeLimitFor(uint16_t metres);

  // Pulses the wheel gives in elapsed milliseconds at the vehicle's speed, not capped.
  uint64_t PulsesAfter(TSimMillis elapsed) const;

 private:
  void Advance(TSimMillis now);
  void EndRun(TSimMillis at);
  TSimReply Accept(std::string meaning) const;
  TSimReply Refuse(std::string meaning) const;
  TSimReply StartManual(const TRequest& request, TSimMillis now);
  TSimReply Finish(TSimMillis now);
  TSimReply Stop(TSimMillis now);
  TSimReply ForcedConfig(const TRequest& request);

  TSensorSettings Settings;
  bool Calibrated = false;
  uint16_t CalibrationPulses = 0;
  bool InRun = false;
  TSimMillis RunStart = 0;
  uint16_t Metres = 0;
  uint16_t TimeLimit = 0;
  uint64_t FrozenPulses = 0;  // the count at the end of the last run
};
