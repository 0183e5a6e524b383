/*
 * Turns a record into the text parameters of one insert and reduces the server's answer to a
 * TUploadResult. UploadRecord runs the insert, whose single row says whether the record was added
 * or a copy was already there; no row at all leads to a second query for the stored digest. The
 * digest sent is then set against the one stored, so sending a record twice ends in AlreadyThere.
 * Outcomes come back through callbacks, and UploadRecordAndWait follows the same path by running
 * the connection until one is set.
 */
#include "RecordUpload.h"

#include <charconv>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using TParams = std::vector<std::optional<std::string>>;

// The insert and, when nothing was added, the copy already there, in one statement. Its
// SELECT reads the snapshot from before the insert, so it sees no row this statement added.
constexpr const char* InsertSql = R"sql(
WITH added AS (
  INSERT INTO vestrel.calibration_record (
    station, id, digest, workshop, time_utc_ms, utc_offset_min, program, program_version,
    computer, user_login, port, usb_vendor, usb_product, usb_serial, request, metres,
    pulses_per_km, outcome, refusal_reason, figure_before, figure_after, pulses_counted,
    run_seconds, vehicle, operator, note, amends_station, amends_id, amend_reason,
    station_name, workshop_name, workshop_address, workshop_document, workshop_responsible,
    verdict, verdict_checks, limits_profile, limits_digest, chain_previous_digest, chain_digest)
  VALUES ($1::uuid, $2::bigint, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16,
          $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, $32, $33,
          $34, $35, $36, $37, $38, $39, $40)
  ON CONFLICT (station, id) DO NOTHING
  RETURNING digest)
SELECT true AS added, digest FROM added
UNION ALL
SELECT false, r.digest FROM vestrel.calibration_record r
 WHERE r.station = $1::uuid AND r.id = $2::bigint AND NOT EXISTS (SELECT FROM added)
)sql";

// A copy added by another connection in the moment between the two is seen by this one.
constexpr const char* StoredSql =
    "SELECT digest FROM vestrel.calibration_record WHERE station = $1::uuid AND id = $2::bigint";

// Empty text goes as SQL NULL, so an absent field is not stored as an empty string.
std::optional<std::string> Text(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

template <class T>
std::optional<std::string> Number(const std::optional<T>& n) {
  // An absent number becomes NULL, which keeps it apart from a measured 0.
  if (!n) return std::nullopt;
  // The shortest text that reads back as the same number, doubles included.
  char buffer[32];
  // std::to_chars ignores the locale, so 0.5 is written "0.5" even where the decimal sign is a
  // comma, and the server can read it. 32 characters hold the shortest form of any double or
  // 64-bit integer.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *n);
  if (error != std::errc()) return std::nullopt;
  return std::string(buffer, end);
}

// The order here is the contract with InsertSql: the first value is $1, the last $40. A field
// added or moved must change the column list, the placeholders and this list together, since a
// swap between two text columns would raise no error.
TParams InsertParams(const TServerRecord& s) {
  const TCalibrationRecord& r = s.Record;
  // Station, digest and workshop bypass Text(), so an empty one is sent as empty text and not as
  // NULL. The three amendment values depend on Amends together: without it all are NULL, with it
  // the station is this record's own and the reason is sent even if empty.
  return {s.Station,
          std::to_string(r.Id),
          s.Digest,
          s.Workshop,
          std::to_string(r.TimeUtcMs),
          std::to_string(r.UtcOffsetMinutes),
          Text(r.Program),
          Text(r.Version),
          Text(r.Computer),
          Text(r.User),
          Text(r.Port),
          Text(r.UsbVendor),
          Text(r.UsbProduct),
          Text(r.UsbSerial),
          std::string(RequestWord(r.Request)),
          Number(r.Metres),
          Number(r.PulsesPerKm),
          std::string(OutcomeWord(r.Outcome)),
          Text(r.RefusalReason),
          Number(r.FigureBefore),
          Number(r.FigureAfter),
          Number(r.PulsesCounted),
          Number(r.RunSeconds),
          Text(r.Vehicle),
          Text(r.Operator),
          Text(r.Note),
          r.Amends ? std::optional<std::string>(s.Station) : std::nullopt,
          Number(r.Amends),
          r.Amends ? std::optional<std::string>(r.AmendReason) : std::nullopt,
          Text(r.Station),
          Text(r.WorkshopName),
          Text(r.WorkshopAddress),
          Text(r.WorkshopDocument),
          Text(r.WorkshopResponsible),
          Text(r.Verdict),
          Text(r.VerdictChecks),
          Text(r.LimitsProfile),
          Text(r.LimitsDigest),
          Text(r.PreviousDigest),
          Text(r.Digest)};
}

// For a copy the server does hold. The comparison is exact text, so both sides must write the
// digest in the same letter case.
TUploadResult Compared(const std::string& ours, const std::string& stored) {
  if (stored == ours) return {TUploadOutcome::AlreadyThere, "", {}};
  return {TUploadOutcome::DigestDiffers, stored, {}};
}

}  // namespace

std::string ServerColumnOf(std::string_view journalColumn) {
  static constexpr std::pair<std::string_view, std::string_view> Renamed[] = {
      {"station", "station_name"},
      {"amends", "amends_id"},
      {"previous_digest", "chain_previous_digest"},
      {"digest", "chain_digest"},
  };
  // A name outside the table passes unchanged: "metres" stays "metres", while "digest" becomes
  // "chain_digest".
  for (const auto& [journal, server] : Renamed)
    if (journalColumn == journal) return std::string(server);
  return std::string(journalColumn);
}

const char* UploadWord(TUploadOutcome outcome) {
  // No default label, so a compiler can warn when an outcome is added to the enum and not here.
  switch (outcome) {
    case TUploadOutcome::Added:
      return "added";
    case TUploadOutcome::AlreadyThere:
      return "already-there";
    case TUploadOutcome::DigestDiffers:
      return "digest-differs";
    case TUploadOutcome::HeldElsewhere:
      return "held-elsewhere";
    case TUploadOutcome::Failed:
      break;
  }
  return "failed";
}

// The connection is kept by pointer and must outlive the queries. The callbacks hold their own
// copies of the identity and digest, so they do not read `record` after this returns.
void UploadRecord(TServerConnection& connection, const TServerRecord& record,
                  std::function<void(TUploadResult)> done) {
  TServerConnection* c = &connection;
  const TParams identity{record.Station, std::to_string(record.Record.Id)};
  // Failed does not prove that nothing was stored: a connection lost after the insert took effect
  // looks the same, and a repeat then gives AlreadyThere. No row means that a conflicting record
  // exists but the statement's snapshot did not show it. The second query finds it if it was added
  // a moment before; if it is still not visible, the outcome is HeldElsewhere.
  c->Query(InsertSql, InsertParams(record),
           [c, identity, digest = record.Digest, done = std::move(done)](TServerResult r) {
             if (!r.Ok()) return done({TUploadOutcome::Failed, "", r.Error()});
             if (r.Rows() > 0) {
               if (r.Value(0, 0) == "t") return done({TUploadOutcome::Added, "", {}});
               return done(Compared(digest, r.Value(0, 1).value_or("")));
             }
             c->Query(StoredSql, identity, [digest, done](TServerResult again) {
               if (!again.Ok()) return done({TUploadOutcome::Failed, "", again.Error()});
               if (again.Rows() == 0) return done({TUploadOutcome::HeldElsewhere, "", {}});
               done(Compared(digest, again.Value(0, 0).value_or("")));
             });
           });
}

TUploadResult UploadRecordAndWait(TServerConnection& connection, const TServerRecord& record) {
  // Shared with the callback, so a callback run after this function has returned still writes to
  // live memory.
  auto result = std::make_shared<std::optional<TUploadResult>>();
  UploadRecord(connection, record, [result](TUploadResult r) { *result = std::move(r); });
  RunUntil(connection, [&] { return result->has_value(); });
  if (*result) return std::move(**result);
  // The wait ended without an outcome: the connection's own error is reported, or a general one,
  // so that Failed comes with a fault set.
  TServerError error = connection.Error();
  if (!error) error = {TServerFault::Other, "the connection was closed", ""};
  return {TUploadOutcome::Failed, "", error};
}
