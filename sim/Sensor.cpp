/*
 * Simulates the odometer sensor's side of a calibration run. Handle decodes a request, ends a run
 * that is past its time limit, then answers with the status or passes the request to the method
 * that accepts or refuses it. Nothing ticks in between: the pulse count is worked out from the
 * time since RunStart while InRun holds, and read from FrozenPulses once EndRun has stopped it.
 * The times passed in must therefore all come from one clock.
 */
#include "Sensor.h"

#include <algorithm>

#include "Frame.h"

namespace {

constexpr uint64_t MillisPerHour = 3'600'000;

TSimReply MakeReply(uint8_t cmd, std::vector<uint8_t> payload, std::string meaning) {
  TSimReply r;
  r.Cmd = cmd;
  r.Payload = std::move(payload);
  // Encoded from r.Payload, since payload has already been moved from.
  r.Frame = EncodeFrame(cmd, r.Payload);
  r.Meaning = std::move(meaning);
  return r;
}

}  // namespace

TSimSensor::TSimSensor(const TSensorSettings& settings) : Settings(settings) {}

uint16_t TSimSensor::TimeLimitFor(uint16_t metres) {
  // Seconds to cover the distance at TimeLimitSpeedKmh, rounded up: metres * 3.6 / speed.
  const uint32_t tenths = uint32_t{metres} * 36;
  // Adding the divisor less one rounds up. Were the speed 7 km/h, 100 m would give (3600 + 69) /
  // 70 = 52 s, where plain division gives 51.
  const uint32_t seconds = (tenths + TimeLimitSpeedKmh * 10 - 1) / (TimeLimitSpeedKmh * 10);
  return static_cast<uint16_t>(std::max<uint32_t>(seconds, MinTimeLimitSeconds));
}

// Multiplies before dividing so that only the last step drops a fraction: 1000 pulses/km at 36
// km/h give 10 pulses after 1000 ms, and 0 after 99 ms.
uint64_t TSimSensor::PulsesAfter(TSimMillis elapsed) const {
  if (elapsed <= 0) return 0;
  // Options cap speed and pulses per km, so this product stays far below 2^64 for any run
  // that can last (the time limit is at most 1440 s, and expiry freezes the count).
  return uint64_t{Settings.TruePulsesPerKm} * Settings.SpeedKmh * static_cast<uint64_t>(elapsed) /
         MillisPerHour;
}

void TSimSensor::EndRun(TSimMillis at) {
  FrozenPulses = PulsesAfter(at - RunStart);
  InRun = false;
}

void TSimSensor::Advance(TSimMillis now) {
  if (!InRun) return;
  // The count is frozen as of the deadline, not of this call, so it does not depend on when the
  // next request comes: with a 60 s limit, a request at 90 s finds the pulses of 60 s.
  const TSimMillis deadline = RunStart + TSimMillis{TimeLimit} * 1000;
  if (now > deadline) EndRun(deadline);  // unfinished: the count stops where time ran out
}

TSensorStatus TSimSensor::Status(TSimMillis now) {
  Advance(now);
  const uint64_t pulses = InRun ? PulsesAfter(now - RunStart) : FrozenPulses;
  TSensorStatus s;
  s.IsOdometer = Settings.IsOdometer ? 1 : 0;
  s.IsCalibrated = Calibrated ? 1 : 0;
  s.CalibrationPulses = CalibrationPulses;
  s.InManualCalibration = InRun ? 1 : 0;
  // Only the reported value is capped; FrozenPulses keeps the full count, by which Finish
  // recognises an overflow.
  s.CurrentPulses = static_cast<uint16_t>(std::min<uint64_t>(pulses, MaxPulseCount));
  s.MetersToTravel = Metres;
  s.TimeLimitSeconds = TimeLimit;
  return s;
}

TSimReply TSimSensor::Accept(std::string meaning) const {
  return MakeReply(RspAccepted, {}, "accepted: " + meaning);
}

TSimReply TSimSensor::Refuse(std::string meaning) const {
  return MakeReply(RspRefused, {}, "refused: " + meaning);
}

std::optional<TSimReply> TSimSensor::Handle(uint8_t cmd, const uint8_t* payload, size_t n,
                                            TSimMillis now) {
  TRequest request;
  if (cmd != CmdRequest || !DecodeRequest(payload, n, request)) return std::nullopt;
  const uint8_t sub = request.Sub;
  // A code inside this range that has no case below ends up in ForcedConfig, so a new one needs
  // its own case.
  if (sub < SubStartManual || sub > SubForcedConfig) return std::nullopt;
  // Must come before the request is judged, or a finish after the time limit would still find a
  // run and calibrate from it.
  Advance(now);

  if (sub == SubStatus) {
    const TSensorStatus s = Status(now);
    std::vector<uint8_t> record(StatusRecordSize);
    EncodeStatus(s, record.data());
    return MakeReply(RspStatus, std::move(record), "status");
  }
  // Stands after the status branch, so status requests are still answered under --refuse-all.
  if (Settings.RefuseAll) return Refuse("every request is refused (--refuse-all)");
  switch (sub) {
    case SubStartManual:
      return StartManual(request, now);
    case SubFinish:
      return Finish(now);
    case SubStop:
      return Stop(now);
    default:
      return ForcedConfig(request);
  }
}

TSimReply TSimSensor::StartManual(const TRequest& request, TSimMillis now) {
  if (!request.Value) return Refuse("start without a distance");
  const uint16_t metres = *request.Value;
  if (!Settings.IsOdometer) return Refuse("not configured as an odometer");
  if (InRun) return Refuse("a run is already in progress");
  if (metres < MinRunMetres || metres > MaxRunMetres)
    return Refuse(std::to_string(metres) + " m is outside " + std::to_string(MinRunMetres) +
                  " to " + std::to_string(MaxRunMetres) + " m");
  // State changes only from here on, so a refused start leaves everything as it was. An earlier
  // calibration figure stands until a finish or forced configuration replaces it.
  InRun = true;
  RunStart = now;
  Metres = metres;
  TimeLimit = TimeLimitFor(metres);
  FrozenPulses = 0;
  return Accept("run over " + std::to_string(metres) + " m, time limit " +
                std::to_string(TimeLimit) + " s");
}

TSimReply TSimSensor::Stop(TSimMillis now) {
  if (!InRun) return Refuse("no run to cancel");
  EndRun(now);
  return Accept("run cancelled");
}

TSimReply TSimSensor::Finish(TSimMillis now) {
  if (!InRun) return Refuse("no run to finish");
  // Ending the run before the checks means that each refusal below also leaves no run in progress.
  EndRun(now);
  const uint64_t pulses = FrozenPulses;
  if (pulses == 0) return Refuse("no pulse counted; run ended");
  // A counter that ran past its 16 bits has lost pulses, and a figure beyond 16 bits cannot
  // be stored: either way the result would be wrong, so the run fails instead of calibrating.
  if (pulses > MaxPulseCount) return Refuse("pulse counter overflowed; run ended");
  // Adding half the distance rounds to the nearest whole figure: 2000 pulses over 300 m give
  // (2,000,000 + 150) / 300 = 6667, where plain division gives 6666.
  const uint64_t figure = (pulses * 1000 + Metres / 2) / Metres;
  if (figure > MaxPulsesPerKm)
    return Refuse(std::to_string(figure) + " pulses/km does not fit the device; run ended");
  Calibrated = true;
  CalibrationPulses = static_cast<uint16_t>(figure);
  return Accept("calibrated at " + std::to_string(figure) + " pulses/km (" +
                std::to_string(pulses) + " pulses over " + std::to_string(Metres) + " m)");
}

// Looks at neither IsOdometer nor InRun: a run in progress goes on, and a successful finish then
// overwrites the figure set here.
TSimReply TSimSensor::ForcedConfig(const TRequest& request) {
  if (!request.Value) return Refuse("forced configuration without a figure");
  const uint16_t figure = *request.Value;
  if (figure < MinPulsesPerKm) return Refuse("0 pulses/km");
  Calibrated = true;
  CalibrationPulses = figure;
  return Accept("set to " + std::to_string(figure) + " pulses/km");
}
