// One calibration record: an operator's request that reached the device, written once its
// outcome is known. No Qt: the window and vestrel-cli fill the same structure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class TRequestKind { Start, Finish, Cancel, Force };
enum class TOutcome { Accepted, Refused, NoAnswer, DeviceGone };
inline constexpr TRequestKind AllRequestKinds[] = {TRequestKind::Start, TRequestKind::Finish,
                                                   TRequestKind::Cancel, TRequestKind::Force};
inline constexpr TOutcome AllOutcomes[] = {TOutcome::Accepted, TOutcome::Refused,
                                           TOutcome::NoAnswer, TOutcome::DeviceGone};

// The words the file, the JSON and CSV forms and the filters use: "start", "finish", "cancel",
// "force"; "accepted", "refused", "no-answer", "device-gone".
const char* RequestWord(TRequestKind kind);
const char* OutcomeWord(TOutcome outcome);
std::optional<TRequestKind> RequestFromWord(const std::string& word);
std::optional<TOutcome> OutcomeFromWord(const std::string& word);

// Whether a finish's figure follows from a count of pulses over the run's metres: a sensor works
// it out as pulses × 1000 / metres, to the whole number nearest or below.
bool FigureFollowsFromCount(int metres, int64_t pulses, int64_t figure);

// An empty text and an absent number both mean "not known" (or "not given").
struct TCalibrationRecord {
  int64_t Id = 0;  // given by the journal when the record is written

  // When the outcome was known. The journal stamps these, and who wrote the record, when they
  // are left at zero or empty.
  int64_t TimeUtcMs = 0;     // milliseconds since 1970-01-01T00:00:00Z
  int UtcOffsetMinutes = 0;  // the local zone's offset from UTC at that moment
  std::string Program;       // "vestrel", "vestrel-cli"
  std::string Version;
  std::string Computer;
  std::string User;  // the login

  std::string Port;       // as the operator named it: "ttyUSB0", "COM3"
  std::string UsbVendor;  // the adapter's identity, as the port list knows it
  std::string UsbProduct;
  std::string UsbSerial;

  TRequestKind Request = TRequestKind::Start;
  std::optional<int> Metres;       // start
  std::optional<int> PulsesPerKm;  // force
  TOutcome Outcome = TOutcome::Accepted;
  std::string RefusalReason;  // with Refused, where the device's reply says why

  // Finish and force: the figure from the last status before the request and the first after.
  std::optional<int> FigureBefore;
  std::optional<int> FigureAfter;
  std::optional<int> PulsesCounted;
  std::optional<double> RunSeconds;

  std::string Vehicle;
  std::string Operator;  // who calibrated: as given, else the station's operator in force
  std::string Note;

  // Where, as the workshop's settings in force when the record was written said
  // (StampRecord): kept in the record, so that the certificate of an old record prints the
  // workshop and the station as they were, not as they are now.
  std::string Station;
  std::string WorkshopName;
  std::string WorkshopAddress;
  std::string WorkshopDocument;     // the company's registration, such as its CNPJ
  std::string WorkshopResponsible;  // who answers for the calibrations and signs

  // An amendment: the record it corrects (which stays as it was) and why.
  std::optional<int64_t> Amends;
  std::string AmendReason;

  // The verdict on an accepted finish or forced figure against the workshop's limits in force
  // (Verdict.h); all empty on any other record, and on those written before limits were judged.
  std::string Verdict;        // "pass", "fail" or "not_judged"
  std::string VerdictChecks;  // the checks as compact JSON, VerdictChecksJson's form
  std::string LimitsProfile;  // "default" for [limits], else the [profiles.NAME] name
  std::string LimitsDigest;   // TLimits::Digest of the limits judged by

  // Its place in the chain of records, which the journal stamps when it writes the record: the
  // digest of the record written just before it (empty for the first) and its own digest, of
  // every field above and that previous one (Digest.h). Both empty in a record written before
  // the chain began.
  std::string PreviousDigest;
  std::string Digest;

  // Not kept: in the listing of each calibration in its current state, the last record that
  // corrected it (Corrections.h).
  std::optional<int64_t> CorrectedBy;

  bool operator==(const TCalibrationRecord&) const = default;
};
