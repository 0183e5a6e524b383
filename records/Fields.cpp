/*
 * Holds one table that ties a record field's output key to its column, its member and the way it
 * is shown. Key lookup and the help text walk the same rows, so a new row reaches both at once.
 * The digest forms keep lists of their own, so rows added here leave digests unchanged.
 */
#include "Fields.h"

namespace {

using R = TCalibrationRecord;

// Row order is the order in which RecordKeysText lists the keys. A row with a null key, such as
// utc_offset_min, cannot be found by key and stays out of the help; a null second name marks a
// value with no column, such as time_local or corrected_by.
constexpr TRecordField Fields[] = {
    {"id", IdColumn, &R::Id},
    {"time_utc", "time_utc_ms", &R::TimeUtcMs, TFieldShown::UtcTime},
    {"time_local", nullptr, {}, TFieldShown::LocalTime},
    {nullptr, "utc_offset_min", &R::UtcOffsetMinutes},
    {"program", "program", &R::Program},
    {"version", "program_version", &R::Version},
    {"computer", "computer", &R::Computer},
    {"user", "user_login", &R::User},
    {"port", "port", &R::Port},
    {"usb_vendor", "usb_vendor", &R::UsbVendor},
    {"usb_product", "usb_product", &R::UsbProduct},
    {"usb_serial", "usb_serial", &R::UsbSerial},
    {"request", "request", &R::Request},
    {"metres", "metres", &R::Metres},
    {"pulses_per_km", "pulses_per_km", &R::PulsesPerKm},
    {"outcome", "outcome", &R::Outcome},
    {"refusal_reason", "refusal_reason", &R::RefusalReason},
    {"figure_before", "figure_before", &R::FigureBefore},
    {"figure_after", "figure_after", &R::FigureAfter},
    {"pulses_counted", "pulses_counted", &R::PulsesCounted},
    {"run_seconds", "run_seconds", &R::RunSeconds},
    {"vehicle", "vehicle", &R::Vehicle},
    {"operator", "operator", &R::Operator},
    {"note", "note", &R::Note},
    {"station", "station", &R::Station},
    {"workshop_name", "workshop_name", &R::WorkshopName},
    {"workshop_address", "workshop_address", &R::WorkshopAddress},
    {"workshop_document", "workshop_document", &R::WorkshopDocument},
    {"workshop_responsible", "workshop_responsible", &R::WorkshopResponsible},
    {"amends", "amends", &R::Amends},
    {"amend_reason", "amend_reason", &R::AmendReason},
    {"corrected_by", nullptr, &R::CorrectedBy, TFieldShown::AsKept,
     "the last record that corrected it, whose corrections the line shows; its digests stay "
     "those of the record as written, which --history lists"},
    {"digest_form",
     nullptr,
     {},
     TFieldShown::DigestForm,
     "the form of the record's digest, as its certificate names it"},
    {"verdict", "verdict", &R::Verdict, TFieldShown::AsKept,
     "an accepted finish's or forced figure's, against the workshop's limits: pass, fail, "
     "not_judged"},
    {"verdict_checks", "verdict_checks", &R::VerdictChecks, TFieldShown::AsKept,
     "a JSON array, an object for each limit applied: key, value, limit, passed"},
    {"limits_profile", "limits_profile", &R::LimitsProfile, TFieldShown::AsKept,
     "the profile judged by: default for [limits], else its name"},
    {"limits_digest", "limits_digest", &R::LimitsDigest, TFieldShown::AsKept,
     "the SHA-256 of that profile's limits"},
    {"resolution_percent",
     nullptr,
     {},
     TFieldShown::RunResolution,
     "a finish's, 100 / pulses_counted"},
    {"previous_digest", "previous_digest", &R::PreviousDigest, TFieldShown::AsKept,
     "the digest of the record before it, which its own covers"},
    {"digest", "digest", &R::Digest, TFieldShown::AsKept,
     "its SHA-256, as written; null before the chain began"},
};

// The array's length is deduced from the reference, so a value added to AllRequestKinds or
// AllOutcomes appears in the help unaided.
template <class TEnum, size_t N>
std::string Words(const TEnum (&all)[N], const char* (*word)(TEnum)) {
  std::string text;
  for (TEnum value : all) text += std::string(text.empty() ? "" : ", ") + word(value);
  return text;
}

}  // namespace

std::span<const TRecordField> RecordFieldTable() { return Fields; }

// Matching is exact and case-sensitive, on the output key rather than the column: time_utc is
// found, time_utc_ms gives null. The pointer stays valid for the whole run, since the table is
// static.
const TRecordField* FieldOfKey(std::string_view key) {
  for (const TRecordField& f : Fields)
    if (f.Key != nullptr && key == f.Key) return &f;
  return nullptr;
}

std::string RecordKeysText() {
  std::string text;
  for (const TRecordField& f : Fields) {
    if (f.Key == nullptr) continue;
    if (!text.empty()) text += ", ";
    text += f.Key;
    // A std::string must not be built from a null pointer, so a row without help gets empty text.
    std::string help = f.Help != nullptr ? f.Help : "";
    // The member pointer's type picks out the request and outcome rows, whose word lists replace
    // the row's own help.
    if (std::holds_alternative<TRequestKind R::*>(f.Member))
      help = Words(AllRequestKinds, &RequestWord);
    else if (std::holds_alternative<TOutcome R::*>(f.Member))
      help = Words(AllOutcomes, &OutcomeWord);
    // The text begins id, time_utc, time_local, program: the offset row is skipped, and rows
    // without help get no brackets.
    if (!help.empty()) text += " (" + help + ")";
  }
  return text;
}
