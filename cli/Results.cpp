#include "Results.h"

#include <cmath>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "PortList.h"

namespace {

using nlohmann::ordered_json;

constexpr size_t ProgressWidth = 48;

std::string Pairs(const ordered_json& record) {
  std::string lines;
  for (const auto& [key, value] : record.items()) {
    lines += key + ": ";
    lines += value.is_boolean()  ? (value.get<bool>() ? "yes" : "no")
             : value.is_string() ? value.get<std::string>()
             : value.is_null()   ? "unknown"
                                 : value.dump();
    lines += '\n';
  }
  return lines;
}

// A limit or a checked value as the settings would write it: 8000, not 8000.0.
ordered_json Figure(double v) {
  if (v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
  return v;
}

}  // namespace

// One record: a JSON object on one line, or its "key: value" lines, records after the first set
// apart by an empty line in the plain form. In JSON it names its port, after the record's kind
// when it has one ("result", "event"), else first; the plain form, which a person reads, leaves
// the port out. Flushed at once, since a script reading a watch acts on each record as it comes;
// standard output is fully buffered (see main), so each record is one write.
void TOutput::Write(const ordered_json& fields, bool named) {
  ordered_json record;
  auto it = fields.begin();
  if (it != fields.end() && (it.key() == "result" || it.key() == "event")) {
    record[it.key()] = it.value();
    ++it;
  }
  if (Json && named && !PortName.empty() && !fields.contains("port")) record["port"] = PortName;
  for (; it != fields.end(); ++it) record[it.key()] = it.value();
  // The plain form leaves it out: a person is told on standard error.
  if (Json && record.contains("result"))
    record["recorded"] =
        !RecordLost && RecordedId ? ordered_json(*RecordedId) : ordered_json(false);
  std::string text = AnyRecord && !Json ? "\n" : "";
  AnyRecord = true;
  text += Json ? record.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + '\n'
               : Pairs(record);
  Text(text);
}

void TOutput::Text(const std::string& text) {
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if ((!ok || std::fflush(stdout) != 0) && FailedWrite == 0) FailedWrite = errno != 0 ? errno : EIO;
}

void TOutput::Status(const TSensorStatus& s) {
  Write(ordered_json{
      {"odometer", IsYes(s.IsOdometer)},
      {"calibrated", IsYes(s.IsCalibrated)},
      {"calibration_pulses", s.CalibrationPulses},
      {"in_run", IsYes(s.InManualCalibration)},
      {"pulses", s.CurrentPulses},
      {"metres", s.MetersToTravel},
      {"time_limit_s", s.TimeLimitSeconds},
  });
}

void TOutput::Result(const std::string& result, const std::string& reason) {
  ordered_json record{{"result", result}};
  if (!reason.empty()) record["reason"] = reason;
  Write(record);
}

void TOutput::Finished(const TFinished& f) {
  ordered_json record = {{"result", "accepted"}};
  if (f.Metres) record["metres"] = *f.Metres;
  if (f.Pulses) record["pulses"] = *f.Pulses;
  record["calibration_pulses"] = f.Figure ? ordered_json(*f.Figure) : ordered_json(nullptr);
  if (f.ResolutionPercent) record["resolution_percent"] = *f.ResolutionPercent;
  if (f.Verdict) {
    record["verdict"] = VerdictWord(f.Verdict->Kind);
    ordered_json checks = ordered_json::array();
    for (const TLimitCheck& c : f.Verdict->Checks)
      checks.push_back({{"key", c.Key},
                        {"value", c.Value ? Figure(*c.Value) : ordered_json(nullptr)},
                        {"limit", Figure(c.Limit)},
                        {"passed", c.Passed}});
    record["checks"] = checks;
    record["limits_profile"] = f.Verdict->Profile;
    record["limits_digest"] = f.Verdict->LimitsDigest;
  }
  Write(record);
}

void TOutput::ListedPort(const TPortInfo& port) {
  const auto known = [](const std::string& fact) {
    return fact.empty() ? ordered_json(nullptr) : ordered_json(fact);
  };
  const ordered_json record{
      {"name", port.Name},
      {"path", port.Path},
      {"stable_path", known(port.StablePath)},
      {"description", known(port.Description)},
      {"vid", known(port.VendorId)},
      {"pid", known(port.ProductId)},
      {"serial", known(port.SerialNumber)},
  };
  if (Json) {
    Write(record, false);  // a listing is of ports, not from one
    return;
  }
  // A listing is read down a column of names, so each port keeps to its line. The path is left
  // out: the name is what --port and the window's box take.
  std::string line = port.Name;
  for (const char* key : {"description", "vid", "pid", "serial", "stable_path"}) {
    if (const ordered_json& fact = record[key]; !fact.is_null())
      line += std::string("  ") + key + ": " + fact.get<std::string>();
  }
  Text(line + '\n');
}

void TOutput::Failure(int exitCode, const std::string& message, const std::string& reason) {
  if (!Json) return;
  Write(ordered_json{{"result", "error"},
                     {"exit", exitCode},
                     {"port", PortName.empty() ? ordered_json(nullptr) : ordered_json(PortName)},
                     {"reason", reason},
                     {"message", message}});
}

void TOutput::Recorded(std::optional<int64_t> id) {
  if (!id) RecordLost = true;
  RecordedId = id;
}

void TOutput::ProgressRecord(uint16_t pulses, uint16_t metres, std::optional<int64_t> secondsLeft) {
  Write(ordered_json{
      {"event", "progress"},
      {"pulses", pulses},
      {"metres", metres},
      {"time_left_s",
       secondsLeft ? ordered_json(*secondsLeft < 0 ? 0 : *secondsLeft) : ordered_json(nullptr)},
  });
}

void TOutput::Progress(uint16_t pulses, uint16_t metres, int64_t secondsLeft) {
  if (!Terminal || Quiet) return;
  // Rewritten in place after \r; the padding covers a longer line before it without an escape
  // sequence, which not every console understands.
  std::string line = "pulses: " + std::to_string(pulses) + " of " + std::to_string(metres) +
                     " m  time left: " + std::to_string(secondsLeft < 0 ? 0 : secondsLeft) + " s";
  if (line.size() < ProgressWidth) line.resize(ProgressWidth, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  ProgressShown = true;
}

void TOutput::EndProgress() {
  if (!ProgressShown) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  ProgressShown = false;
}

// Each message is flushed as it is written: standard error to a Windows console is buffered
// (Platform_win.cpp), so that a character of several bytes reaches the console in one write.
void TOutput::Note(const std::string& text) {
  if (Quiet) return;
  EndProgress();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void TOutput::Error(const std::string& text) {
  EndProgress();
  std::fprintf(stderr, "vestrel-cli: %s\n", text.c_str());
  std::fflush(stderr);
}
