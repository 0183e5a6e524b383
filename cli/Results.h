// What vestrel-cli prints: results on standard output, one "key: value" per line or one JSON
// object per line; progress and errors on standard error. Every JSON record but a port
// listing's names the port it came from, so that a script running a fleet can file it as it
// stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Commands.h"
#include "Verdict.h"

struct TPortInfo;

// What a calibration or a finish produced. A figure the device did not tell (its status after
// the finish went unanswered) is unknown, not zero.
struct TFinished {
  std::optional<uint16_t> Metres;  // calibrate: the run's distance
  std::optional<uint16_t> Pulses;  // calibrate: the pulses counted when the finish went out
  std::optional<uint16_t> Figure;  // the new pulses-per-kilometre figure
  std::optional<double> ResolutionPercent;  // a run's: 100 / pulses counted
  std::optional<TVerdict> Verdict;          // against the workshop's limits
};

class TOutput {
 public:
  TOutput(bool json, bool quiet, bool terminal) : Json(json), Quiet(quiet), Terminal(terminal) {}

  // The port named in every JSON record from now on.
  void SetPortName(const std::string& port) { PortName = port; }

  void Status(const TSensorStatus& s);
  // result is "accepted", "refused" or, for a calibration that did not end in a figure,
  // "cancelled" or "ended"; a refusal says why as the device's status tells (reason).
  void Result(const std::string& result, const std::string& reason = {});
  void Finished(const TFinished& f);
  // One port of a listing: in JSON every fact, null when not known; in the plain form one line,
  // the name --port takes, then what is known of it.
  void ListedPort(const TPortInfo& port);
  // With --json, a failure's own record, beside its message on standard error; reason is a
  // word a script can test ("missing", "busy", "no_answer", ...).
  void Failure(int exitCode, const std::string& message, const std::string& reason);
  // A calibration record kept under id, or (nullopt) one that could not be. Every JSON result
  // record says "recorded": the id of the last one kept, or false while none was kept (nothing
  // sent yet, or recording turned off) and once any record of the run was lost.
  void Recorded(std::optional<int64_t> id);
  // Text as it stands on standard output (the journal's own forms, a certificate), written whole
  // and flushed, as every record is.
  void Text(const std::string& text);

  // The live line of a calibration run; only on a terminal, and never with --quiet.
  void Progress(uint16_t pulses, uint16_t metres, int64_t secondsLeft);
  // A progress record on standard output (--progress); secondsLeft unknown as nullopt.
  void ProgressRecord(uint16_t pulses, uint16_t metres, std::optional<int64_t> secondsLeft);
  void EndProgress();
  // A note for the person at the terminal (what to press); dropped with --quiet.
  void Note(const std::string& text);
  void Error(const std::string& text);

  // The system error of the first write to standard output that failed (a full disk, a reader
  // that went away), 0 while every record got out.
  int WriteError() const { return FailedWrite; }

 private:
  void Write(const nlohmann::ordered_json& fields, bool named = true);

  bool Json;
  bool Quiet;
  bool Terminal;
  std::string PortName;
  std::optional<int64_t> RecordedId;
  bool RecordLost = false;
  bool AnyRecord = false;
  bool ProgressShown = false;
  int FailedWrite = 0;
};
