#include "Digest.h"

#include <stdexcept>

#include "Json.h"
#include "Output.h"
#include "Sha256.h"

namespace {

using R = TCalibrationRecord;

TFieldValue Text(const std::string& s) {
  if (s.empty()) return std::monostate{};
  return s;
}

template <class T>
TFieldValue Maybe(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<double>(*v);
  else
    return static_cast<int64_t>(*v);
}

// Form 1, the first release's: the JSON line `records --json` gave when certificates were
// first printed, byte for byte, so that every record written and every certificate printed
// since keeps its digest. Its fields are its own, apart from the output forms' table, which
// grows: this list, and what each field writes, is never edited. A later form is a new list
// beside it, with the records it applies to said in DigestFormOf.
constexpr TDigestField Form1[] = {
    {"id", [](const R& r) -> TFieldValue { return r.Id; }},
    {"time_utc", [](const R& r) -> TFieldValue { return UtcTimeText(r.TimeUtcMs); }},
    {"time_local",
     [](const R& r) -> TFieldValue { return LocalTimeText(r.TimeUtcMs, r.UtcOffsetMinutes); }},
    {"program", [](const R& r) { return Text(r.Program); }},
    {"version", [](const R& r) { return Text(r.Version); }},
    {"computer", [](const R& r) { return Text(r.Computer); }},
    {"user", [](const R& r) { return Text(r.User); }},
    {"port", [](const R& r) { return Text(r.Port); }},
    {"usb_vendor", [](const R& r) { return Text(r.UsbVendor); }},
    {"usb_product", [](const R& r) { return Text(r.UsbProduct); }},
    {"usb_serial", [](const R& r) { return Text(r.UsbSerial); }},
    {"request", [](const R& r) -> TFieldValue { return std::string(RequestWord(r.Request)); }},
    {"metres", [](const R& r) { return Maybe(r.Metres); }},
    {"pulses_per_km", [](const R& r) { return Maybe(r.PulsesPerKm); }},
    {"outcome", [](const R& r) -> TFieldValue { return std::string(OutcomeWord(r.Outcome)); }},
    {"refusal_reason", [](const R& r) { return Text(r.RefusalReason); }},
    {"figure_before", [](const R& r) { return Maybe(r.FigureBefore); }},
    {"figure_after", [](const R& r) { return Maybe(r.FigureAfter); }},
    {"pulses_counted", [](const R& r) { return Maybe(r.PulsesCounted); }},
    {"run_seconds", [](const R& r) { return Maybe(r.RunSeconds); }},
    {"vehicle", [](const R& r) { return Text(r.Vehicle); }},
    {"operator", [](const R& r) { return Text(r.Operator); }},
    {"note", [](const R& r) { return Text(r.Note); }},
    {"amends", [](const R& r) { return Maybe(r.Amends); }},
    {"amend_reason", [](const R& r) { return Text(r.AmendReason); }},
};

// Form 2, the chain's: form 1's fields as form 1 writes them, then the station and the
// workshop, then the digest of the record written before it (null for the first record). Never
// edited, as form 1.
constexpr TDigestField Form2[] = {
    {"id", [](const R& r) -> TFieldValue { return r.Id; }},
    {"time_utc", [](const R& r) -> TFieldValue { return UtcTimeText(r.TimeUtcMs); }},
    {"time_local",
     [](const R& r) -> TFieldValue { return LocalTimeText(r.TimeUtcMs, r.UtcOffsetMinutes); }},
    {"program", [](const R& r) { return Text(r.Program); }},
    {"version", [](const R& r) { return Text(r.Version); }},
    {"computer", [](const R& r) { return Text(r.Computer); }},
    {"user", [](const R& r) { return Text(r.User); }},
    {"port", [](const R& r) { return Text(r.Port); }},
    {"usb_vendor", [](const R& r) { return Text(r.UsbVendor); }},
    {"usb_product", [](const R& r) { return Text(r.UsbProduct); }},
    {"usb_serial", [](const R& r) { return Text(r.UsbSerial); }},
    {"request", [](const R& r) -> TFieldValue { return std::string(RequestWord(r.Request)); }},
    {"metres", [](const R& r) { return Maybe(r.Metres); }},
    {"pulses_per_km", [](const R& r) { return Maybe(r.PulsesPerKm); }},
    {"outcome", [](const R& r) -> TFieldValue { return std::string(OutcomeWord(r.Outcome)); }},
    {"refusal_reason", [](const R& r) { return Text(r.RefusalReason); }},
    {"figure_before", [](const R& r) { return Maybe(r.FigureBefore); }},
    {"figure_after", [](const R& r) { return Maybe(r.FigureAfter); }},
    {"pulses_counted", [](const R& r) { return Maybe(r.PulsesCounted); }},
    {"run_seconds", [](const R& r) { return Maybe(r.RunSeconds); }},
    {"vehicle", [](const R& r) { return Text(r.Vehicle); }},
    {"operator", [](const R& r) { return Text(r.Operator); }},
    {"note", [](const R& r) { return Text(r.Note); }},
    {"station", [](const R& r) { return Text(r.Station); }},
    {"workshop_name", [](const R& r) { return Text(r.WorkshopName); }},
    {"workshop_address", [](const R& r) { return Text(r.WorkshopAddress); }},
    {"workshop_document", [](const R& r) { return Text(r.WorkshopDocument); }},
    {"workshop_responsible", [](const R& r) { return Text(r.WorkshopResponsible); }},
    {"amends", [](const R& r) { return Maybe(r.Amends); }},
    {"amend_reason", [](const R& r) { return Text(r.AmendReason); }},
    {"previous_digest", [](const R& r) { return Text(r.PreviousDigest); }},
};

constexpr TDigestForm Forms[] = {
    {1, Form1},
    {2, Form2},
};

void AppendValue(std::string& out, const TFieldValue& v) {
  if (auto i = std::get_if<int64_t>(&v))
    AppendNumber(out, *i);
  else if (auto d = std::get_if<double>(&v))
    AppendNumber(out, *d);
  else if (auto s = std::get_if<std::string>(&v))
    AppendJsonString(out, *s);
  else
    out += "null";
}

}  // namespace

std::span<const TDigestForm> DigestForms() { return Forms; }

// The journal writes a digest with every record since the chain began; none before.
int DigestFormOf(const TCalibrationRecord& r) { return r.Digest.empty() ? 1 : ChainDigestForm; }

std::string DigestInput(const TCalibrationRecord& r, int form) {
  for (const TDigestForm& f : Forms) {
    if (f.Version != form) continue;
    std::string line;
    char separator = '{';
    for (const TDigestField& field : f.Fields) {
      line += separator;
      separator = ',';
      AppendJsonString(line, field.Key);
      line += ':';
      AppendValue(line, field.Value(r));
    }
    line += '}';
    return line;
  }
  throw std::out_of_range("no digest form " + std::to_string(form));
}

std::string RecordDigest(const TCalibrationRecord& r) {
  return Sha256Hex(DigestInput(r, DigestFormOf(r)));
}

void ChainRecord(TCalibrationRecord& r, const std::string& previous) {
  r.PreviousDigest = previous;
  r.Digest = Sha256Hex(DigestInput(r, ChainDigestForm));
}

std::string ChainDigest(const TCalibrationRecord& r) {
  return r.Digest.empty() ? Sha256Hex(DigestInput(r, 1)) : r.Digest;
}
