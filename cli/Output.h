// What vestrel-cli prints: results on standard output, one "key: value" per line or one JSON
// object per line; progress and errors on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Commands.h"

struct TPortInfo;

class TOutput {
 public:
  TOutput(bool json, bool quiet, bool terminal) : Json(json), Quiet(quiet), Terminal(terminal) {}

  void Status(const TSensorStatus& s);
  // result is "accepted", "refused" or, for a calibration that did not end in a figure,
  // "cancelled" or "ended"; calibrationPulses is the figure a finish produced.
  void Result(const std::string& result, std::optional<uint16_t> calibrationPulses = {});
  void Port(const TPortInfo& p);

  // The live line of a calibration run; only on a terminal, and never with --quiet.
  void Progress(uint16_t pulses, uint16_t metres, int64_t secondsLeft);
  void EndProgress();
  // A note for the person at the terminal (what to press); dropped with --quiet.
  void Note(const std::string& text);
  void Error(const std::string& text);

 private:
  // Records after the first are set apart by an empty line in the plain form.
  void BeginRecord();

  bool Json;
  bool Quiet;
  bool Terminal;
  bool AnyRecord = false;
  bool ProgressShown = false;
};
