#include "Output.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "PortList.h"

namespace {

using nlohmann::ordered_json;

constexpr size_t ProgressWidth = 48;

// Only the value 1 means yes in the device's flag bytes.
bool Flag(uint8_t b) { return b == 1; }

void Line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
}

void Pairs(const ordered_json& record) {
  for (const auto& [key, value] : record.items()) {
    const std::string text = value.is_boolean() ? (value.get<bool>() ? "yes" : "no")
                             : value.is_string() ? value.get<std::string>()
                                                 : value.dump();
    Line(key + ": " + text);
  }
}

// One record: a JSON object on one line, or its "key: value" lines. Flushed at once, since a
// script reading a watch acts on each record as it comes.
void Write(bool json, const ordered_json& record) {
  json ? Line(record.dump()) : Pairs(record);
  std::fflush(stdout);
}

}  // namespace

void TOutput::BeginRecord() {
  if (AnyRecord && !Json) Line("");
  AnyRecord = true;
}

void TOutput::Status(const TSensorStatus& s) {
  const ordered_json record = {
      {"odometer", Flag(s.IsOdometer)},
      {"calibrated", Flag(s.IsCalibrated)},
      {"calibration_pulses", s.CalibrationPulses},
      {"in_run", Flag(s.InManualCalibration)},
      {"pulses", s.CurrentPulses},
      {"metres", s.MetersToTravel},
      {"time_limit_s", s.TimeLimitSeconds},
  };
  BeginRecord();
  Write(Json, record);
}

void TOutput::Result(const std::string& result, std::optional<uint16_t> calibrationPulses) {
  ordered_json record = {{"result", result}};
  if (calibrationPulses) record["calibration_pulses"] = *calibrationPulses;
  BeginRecord();
  Write(Json, record);
}

void TOutput::Port(const TPortInfo& p) {
  const ordered_json record = {
      {"path", p.Path},           {"stable_path", p.StablePath}, {"description", p.Description},
      {"vid", p.VendorId},        {"pid", p.ProductId},          {"serial", p.SerialNumber},
  };
  BeginRecord();
  Write(Json, record);
}

void TOutput::Progress(uint16_t pulses, uint16_t metres, int64_t secondsLeft) {
  if (!Terminal || Quiet) return;
  // Rewritten in place after \r; the padding covers a longer line before it without an escape
  // sequence, which not every console understands.
  std::string line = "pulses: " + std::to_string(pulses) + "  metres: " + std::to_string(metres) +
                     "  time left: " + std::to_string(secondsLeft < 0 ? 0 : secondsLeft) + " s";
  if (line.size() < ProgressWidth) line.resize(ProgressWidth, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  ProgressShown = true;
}

void TOutput::EndProgress() {
  if (!ProgressShown) return;
  std::fputc('\n', stderr);
  ProgressShown = false;
}

void TOutput::Note(const std::string& text) {
  if (Quiet) return;
  EndProgress();
  std::fprintf(stderr, "%s\n", text.c_str());
}

void TOutput::Error(const std::string& text) {
  EndProgress();
  std::fprintf(stderr, "vestrel-cli: %s\n", text.c_str());
}
