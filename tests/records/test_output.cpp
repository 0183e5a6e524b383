// The forms the journal's records are read in, each read back as its reader would: JSON by a
// JSON parser, CSV by a CSV parser, the certificate by finding its fields in the HTML.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Output.h"
#include "RecordsTest.h"
#include "Sha256.h"
#include "Verdict.h"

namespace {

// Turns sample calibration records into JSON, CSV, a plain line and an HTML certificate, then
// recovers the fields and compares them with the record. Numbered gives ids by position, so index
// 1 is record 2 in the texts expected below. Awkward supplies the difficult texts to the tests of
// each form. RecordFields is the reference for how many fields the JSON and CSV hold, and for the
// CSV's order. ParseCsv and Elements carry expectations of their own, so malformed output can fail
// a test from inside them.
std::vector<TCalibrationRecord> Numbered(std::vector<TCalibrationRecord> records) {
  for (size_t i = 0; i < records.size(); ++i) records[i].Id = int64_t(i) + 1;
  return records;
}

// Texts a field can hold that each form must carry through: its own separators and quotes,
// line ends, markup, accents.
TCalibrationRecord Awkward() {
  // The other fields stay those of the second sample, id 2 included; the plain line test relies on
  // them.
  TCalibrationRecord r = Numbered(EveryKindOfRecord())[1];
  r.Vehicle = "<script>alert(\"x\")</script> & 'Ç'";
  r.Operator = "Silva, \"Zé\"";
  r.Note = "linha 1\r\nlinha 2\n, fim";
  return r;
}

TEST(Sha256, KnownDigests) {
  // A million bytes is exactly 15625 blocks of 64, so in that case the padding fills a block of
  // its own.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [data, digest] : cases) EXPECT_EQ(Sha256Hex(data), digest) << data.size();
}

TEST(RecordTime, UtcAndLocalTextsWithMilliseconds) {
  EXPECT_EQ(UtcTimeText(SomeMomentMs), "2026-03-05T14:07:09.042Z");
  // The offset is minutes added to UTC: -180 takes 14:07 to 11:07, and 330 gives 19:37 with the
  // odd half hour kept in +05:30.
  EXPECT_EQ(LocalTimeText(SomeMomentMs, -180), "2026-03-05T11:07:09.042-03:00");
  EXPECT_EQ(LocalTimeText(SomeMomentMs, 330), "2026-03-05T19:37:09.042+05:30");
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00.000Z");
  // A leap day, and the local date still the day before.
  EXPECT_EQ(UtcTimeText(1709164800001), "2024-02-29T00:00:00.001Z");
  EXPECT_EQ(LocalTimeText(1709164800001, -60), "2024-02-28T23:00:00.001-01:00");
}

// Where a calendar's arithmetic goes wrong: before 1970 (a division that rounds toward zero
// puts the last millisecond of 1969 into 1970), the century years that are leap years and those
// that are not, and an offset that carries the date into the next year.
TEST(RecordTime, TheCalendarsEdges) {
  const std::pair<int64_t, const char*> utc[] = {
      {-1, "1969-12-31T23:59:59.999Z"},
      {-86400000, "1969-12-31T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& [ms, text] : utc) EXPECT_EQ(UtcTimeText(ms), text) << ms;
  EXPECT_EQ(LocalTimeText(1798761599000, 180), "2027-01-01T02:59:59.000+03:00");
  EXPECT_EQ(BrazilianLocalTime(1798761599000, -180), "31/12/2026 20:59:59");
}

TEST(RecordForms, JsonLinesHoldEveryFieldUnknownOnesNull) {
  for (const TCalibrationRecord& r : Numbered(EveryKindOfRecord())) {
    std::string line = JsonLine(r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["id"], r.Id);
    EXPECT_EQ(j["time_utc"], UtcTimeText(r.TimeUtcMs));
    EXPECT_EQ(j["time_local"], LocalTimeText(r.TimeUtcMs, r.UtcOffsetMinutes));
    EXPECT_EQ(j["request"], RequestWord(r.Request));
    EXPECT_EQ(j["outcome"], OutcomeWord(r.Outcome));
    EXPECT_EQ(j["port"], r.Port);
    auto number = [&](const char* key, std::optional<int> v) {
      if (v)
        EXPECT_EQ(j[key], *v) << key;
      else
        EXPECT_TRUE(j[key].is_null()) << key;
    };
    number("metres", r.Metres);
    number("pulses_per_km", r.PulsesPerKm);
    number("figure_before", r.FigureBefore);
    number("figure_after", r.FigureAfter);
    number("pulses_counted", r.PulsesCounted);
    if (r.RunSeconds)
      EXPECT_DOUBLE_EQ(j["run_seconds"].get<double>(), *r.RunSeconds);
    else
      EXPECT_TRUE(j["run_seconds"].is_null());
    EXPECT_EQ(j["vehicle"].is_null(), r.Vehicle.empty());
    EXPECT_TRUE(j["amends"].is_null());
    EXPECT_EQ(j.size(), RecordFields(r).size());
  }
  TCalibrationRecord awkward = Awkward();
  nlohmann::json j = nlohmann::json::parse(JsonLine(awkward));
  EXPECT_EQ(j["vehicle"], awkward.Vehicle);
  EXPECT_EQ(j["note"], awkward.Note);
  // Control characters escaped; bytes that are not UTF-8 replaced, the rest of the text kept.
  awkward.Port = std::string("tty\x01\x7f") + "\xff\xc3(\xe2\x82" + "ção\xf0\x9f\x93\x8f";
  j = nlohmann::json::parse(JsonLine(awkward));
  EXPECT_EQ(j["port"],
            "tty\x01\x7f\uFFFD\uFFFD(\uFFFD\uFFFD"
            "ção\U0001F4CF");
}

TEST(RecordForms, DigestIsOfItsFormsLineAndFollowsEveryField) {
  TCalibrationRecord r = Numbered(EveryKindOfRecord())[4];
  EXPECT_EQ(RecordDigest(r), Sha256Hex(DigestInput(r, DigestFormOf(r))));
  TCalibrationRecord changed = r;
  changed.FigureAfter = 6001;
  EXPECT_NE(RecordDigest(changed), RecordDigest(r));
  changed = r;
  changed.TimeUtcMs += 1;
  EXPECT_NE(RecordDigest(changed), RecordDigest(r));
}

// The promise every printed certificate makes: this record's digest is the SHA-256 of exactly
// these bytes, in this release and every later one. A field added to them, a key renamed, a
// number, time or text written another way: any of these moves the bytes, and with them the
// digest of every record already written and every certificate already printed.
TEST(RecordForms, TheDigestOfAFixedRecordIsPinnedToItsBytes) {
  TCalibrationRecord r;
  r.Id = 17;
  r.TimeUtcMs = SomeMomentMs;
  r.UtcOffsetMinutes = -180;
  r.Program = "vestrel-cli";
  r.Version = "1.03";
  r.Computer = "oficina-2";
  r.User = "joana";
  r.Port = "ttyUSB0";
  r.UsbVendor = "0403";
  r.UsbProduct = "6001";
  r.UsbSerial = "A10K5XYZ";
  r.Request = TRequestKind::Finish;
  r.Metres = 500;
  r.Outcome = TOutcome::Accepted;
  r.FigureBefore = 5000;
  r.FigureAfter = 6240;
  r.PulsesCounted = 3120;
  r.RunSeconds = 41.5;
  r.Vehicle = "ABC-1234";
  r.Operator = "João Conceição";
  // Quotes, a line end, a tab, a backslash, a control character and a byte that is not UTF-8.
  r.Note = "pneus \"novos\"\n32 psi\t\\ ok\x1f fim\xff";
  r.Amends = 12;
  r.AmendReason = "placa digitada errada";

  const std::string input =
      R"json({"id":17,"time_utc":"2026-03-05T14:07:09.042Z",)json"
      R"json("time_local":"2026-03-05T11:07:09.042-03:00","program":"vestrel-cli",)json"
      R"json("version":"1.03","computer":"oficina-2","user":"joana","port":"ttyUSB0",)json"
      R"json("usb_vendor":"0403","usb_product":"6001","usb_serial":"A10K5XYZ",)json"
      R"json("request":"finish","metres":500,"pulses_per_km":null,"outcome":"accepted",)json"
      R"json("refusal_reason":null,"figure_before":5000,"figure_after":6240,)json"
      R"json("pulses_counted":3120,"run_seconds":41.5,"vehicle":"ABC-1234",)json"
      R"json("operator":"João Conceição","note":"pneus \"novos\"\n32 psi\t\\ ok\u001f fim�",)json"
      R"json("amends":12,"amend_reason":"placa digitada errada"})json";
  const char* digest = "0b23dec8bcdd9b705a2f9b803f45787f9b961021db9f0d0082d8d0704fc38c24";

  EXPECT_EQ(DigestFormOf(r), 1);
  EXPECT_EQ(DigestInput(r, 1), input);
  EXPECT_EQ(Sha256Hex(input), digest);
  EXPECT_EQ(RecordDigest(r), digest);
}

// The same promise for the chain's form: form 1's fields, written the same way, then the
// station and the workshop, then the previous record's digest; a record carrying a digest is of
// it. Any change to these bytes breaks every chain already written.
TEST(RecordForms, TheChainsDigestOfAFixedRecordIsPinnedToItsBytes) {
  TCalibrationRecord r;
  r.Id = 18;
  r.TimeUtcMs = SomeMomentMs;
  r.UtcOffsetMinutes = -180;
  r.Program = "vestrel";
  r.Version = "1.04";
  r.Computer = "oficina-2";
  r.User = "joana";
  r.Port = "COM3";
  r.Request = TRequestKind::Force;
  r.PulsesPerKm = 720;
  r.Outcome = TOutcome::Accepted;
  r.FigureBefore = 726;
  r.FigureAfter = 720;
  r.Vehicle = "ABC1D23";
  r.Operator = "Ana Lima";
  r.Station = "bancada-2";
  r.WorkshopName = "Oficina \"Boa\" Estrada";
  r.WorkshopAddress = "Rua das Flores, 120\nCampinas - SP";
  r.WorkshopDocument = "12.345.678/0001-90";
  r.WorkshopResponsible = "Joana Silva";
  r.PreviousDigest = "0b23dec8bcdd9b705a2f9b803f45787f9b961021db9f0d0082d8d0704fc38c24";

  const std::string input =
      R"json({"id":18,"time_utc":"2026-03-05T14:07:09.042Z",)json"
      R"json("time_local":"2026-03-05T11:07:09.042-03:00","program":"vestrel",)json"
      R"json("version":"1.04","computer":"oficina-2","user":"joana","port":"COM3",)json"
      R"json("usb_vendor":null,"usb_product":null,"usb_serial":null,)json"
      R"json("request":"force","metres":null,"pulses_per_km":720,"outcome":"accepted",)json"
      R"json("refusal_reason":null,"figure_before":726,"figure_after":720,)json"
      R"json("pulses_counted":null,"run_seconds":null,"vehicle":"ABC1D23",)json"
      R"json("operator":"Ana Lima","note":null,"station":"bancada-2",)json"
      R"json("workshop_name":"Oficina \"Boa\" Estrada",)json"
      R"json("workshop_address":"Rua das Flores, 120\nCampinas - SP",)json"
      R"json("workshop_document":"12.345.678/0001-90","workshop_responsible":"Joana Silva",)json"
      R"json("amends":null,"amend_reason":null,)json"
      R"json("previous_digest":"0b23dec8bcdd9b705a2f9b803f45787f9b961021db9f0d0082d8d0704fc38c24"})json";
  const char* digest = "1c4a75d98f0213f026e72cf97b370f2bfbf09ced748ee1f0cba461c67cab7116";

  EXPECT_EQ(DigestInput(r, 2), input);
  EXPECT_EQ(Sha256Hex(input), digest);
  EXPECT_EQ(DigestFormOf(r), 1) << "no digest written with it yet";
  ChainRecord(r, r.PreviousDigest);
  EXPECT_EQ(r.Digest, digest);
  EXPECT_EQ(DigestFormOf(r), 2);
  EXPECT_EQ(RecordDigest(r), digest);
  EXPECT_EQ(ChainDigest(r), digest);
  // The first record of all covers no other: its previous digest is null.
  r.PreviousDigest.clear();
  EXPECT_NE(DigestInput(r, 2).find(R"("previous_digest":null})"), std::string::npos);
}

// What a reader recomputing a digest from `records --json` relies on: the line names its
// record's form and carries every field of that form under the same key with the same value,
// whatever other fields the line has come to carry.
TEST(RecordForms, TheJsonLineCarriesItsDigestFormsFields) {
  std::vector<TCalibrationRecord> records = Numbered(EveryKindOfRecord());
  records.push_back(Awkward());
  for (const TCalibrationRecord& r : records) {
    const nlohmann::json line = nlohmann::json::parse(JsonLine(r));
    const nlohmann::json form = nlohmann::json::parse(DigestInput(r, DigestFormOf(r)));
    EXPECT_EQ(line["digest_form"], DigestFormOf(r));
    for (const auto& [key, value] : form.items()) EXPECT_EQ(line[key], value) << key;
    EXPECT_FALSE(form.contains("digest_form"));
  }
  for (int never : {0, 3}) EXPECT_THROW(DigestInput(records[0], never), std::out_of_range);
}

std::string FieldText(const TFieldValue& v) {
  if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  // Uses the JSON library's short form, giving 41.5 where std::to_string would give 41.500000.
  if (auto d = std::get_if<double>(&v)) return nlohmann::json(*d).dump();
  if (auto s = std::get_if<std::string>(&v)) return *s;
  return "";
}

TEST(RecordForms, CsvReadsBackFieldForFieldUnderItsHeader) {
  std::vector<TCalibrationRecord> records = Numbered(EveryKindOfRecord());
  records.push_back(Awkward());
  for (bool bom : {false, true}) {
    std::ostringstream out;
    WriteCsvHeader(out, bom);
    for (const auto& r : records) WriteCsvRow(out, r);
    std::string text = out.str();
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0) == 0, bom);
    auto rows = ParseCsv(bom ? text.substr(3) : text);
    ASSERT_EQ(rows.size(), records.size() + 1);
    for (size_t i = 0; i < records.size(); ++i) {
      auto fields = RecordFields(records[i]);
      ASSERT_EQ(rows[0].size(), fields.size());
      ASSERT_EQ(rows[i + 1].size(), fields.size()) << "row " << i;
      for (size_t f = 0; f < fields.size(); ++f) {
        EXPECT_EQ(rows[0][f], fields[f].first);
        EXPECT_EQ(rows[i + 1][f], FieldText(fields[f].second)) << fields[f].first;
      }
    }
  }
#ifdef _WIN32
  constexpr bool onWindows = true;
#else
  constexpr bool onWindows = false;
#endif
  EXPECT_EQ(CsvByteOrderMark, onWindows);
}

TEST(RecordForms, PlainLineIsOneLineWithTheKnownFields) {
  TCalibrationRecord r = Awkward();
  std::string line = PlainLine(r);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  // Only the start is compared, as the fields that follow are looked for one by one.
  EXPECT_EQ(line.rfind("#2 2026-03-05 11:08:09.042 -03:00 ttyUSB0 finish accepted ", 0), 0u)
      << line;
  // The leading space makes each key match from its beginning, not as the tail of a longer one.
  for (const char* part : {" figure_before=5000", " figure_after=6240", " pulses_counted=3120",
                           " run_seconds=41.5", " usb_serial=A10K5XYZ"})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  // The line ends appear as a backslash and a letter, within quotes because the note holds spaces.
  EXPECT_NE(line.find(" note=\"linha 1\\r\\nlinha 2\\n, fim\""), std::string::npos) << line;
  EXPECT_EQ(line.find("pulses_per_km"), std::string::npos) << "an unknown field shown: " << line;
}

// The elements, opened and closed in order: text made into markup would break the nesting or
// add an element.
std::vector<std::string> Elements(const std::string& html) {
  std::vector<std::string> opened, stack;
  // These have no closing tag, so pushing them would leave the stack unbalanced; a new one of this
  // sort in the certificate has to be added here.
  const std::set<std::string> empty = {"meta", "br", "!DOCTYPE"};
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    size_t end = html.find_first_of(" >", at);
    std::string name = html.substr(at + 1, end - at - 1);
    // A closing tag keeps its slash in the name, so </b> yields /b and is matched against the
    // innermost open element.
    if (name.front() == '/') {
      EXPECT_FALSE(stack.empty()) << name;
      // Calling back() on an empty stack is undefined, so the walk ends here.
      if (stack.empty()) break;
      EXPECT_EQ("/" + stack.back(), name);
      stack.pop_back();
    } else {
      opened.push_back(name);
      if (!empty.contains(name)) stack.push_back(name);
    }
  }
  EXPECT_TRUE(stack.empty());
  return opened;
}

TEST(Certificate, ShowsTheRecordsFiguresInPortuguese) {
  TCalibrationRecord r = Numbered(EveryKindOfRecord())[1];
  std::string html = CertificateHtml(r);
  EXPECT_NE(html.find("<html lang=\"pt-BR\">"), std::string::npos);
  EXPECT_NE(html.find("size: A4"), std::string::npos);
  // Expected as printed for a Brazilian reader: decimal comma, day before month, a true minus sign
  // in the offset, and a dash for the figure this record lacks.
  const std::pair<const char*, std::string> fields[] = {
      {"record-id", "2"},
      {"request", "Finalização de calibração manual"},
      {"outcome", "Aceito pelo sensor"},
      {"figure-before", "5000"},
      {"figure-after", "6240"},
      {"metres", "500 m"},
      {"pulses-counted", "3120"},
      {"run-seconds", "41,5 s"},
      {"port", "ttyUSB0"},
      {"usb-vendor", "0403"},
      {"usb-product", "6001"},
      {"usb-serial", "A10K5XYZ"},
      {"vehicle", "ABC-1234"},
      {"operator", "João Conceição"},
      {"local-time", "05/03/2026 11:08:09 (UTC−03:00)"},
      {"pulses-per-km", "—"},
      {"digest", RecordDigest(r)},
  };
  for (const auto& [id, text] : fields) EXPECT_EQ(ElementText(html, id), text) << id;
  // Elements that don't apply are left out of the page altogether, not shown empty.
  EXPECT_EQ(html.find("id=\"amends\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"refusal-reason\""), std::string::npos);
  // Self-contained: nothing fetched when it is opened or printed.
  for (const char* outside : {"src=", "href=", "@import", "url("})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

TEST(Certificate, NamesItsDigestsFormAndTheKeysItTakes) {
  TCalibrationRecord r = Numbered(EveryKindOfRecord())[1];
  std::string html = CertificateHtml(r);
  EXPECT_EQ(ElementText(html, "digest"), RecordDigest(r));
  EXPECT_EQ(ElementText(html, "digest-form"), "1");
  EXPECT_NE(html.find("Na forma 1 do resumo, a linha leva somente as chaves <code>id, time_utc, "
                      "time_local, program,"),
            std::string::npos);
  EXPECT_NE(html.find("amends, amend_reason</code>, nessa ordem."), std::string::npos);
}

TEST(Certificate, AnAmendmentAndARefusalSayWhy) {
  TCalibrationRecord refused = Numbered(EveryKindOfRecord())[3];
  std::string html = CertificateHtml(refused);
  EXPECT_EQ(ElementText(html, "outcome"), "Recusado pelo sensor");
  EXPECT_EQ(ElementText(html, "refusal-reason"), "value out of range");
  EXPECT_EQ(ElementText(html, "pulses-per-km"), "70000");

  TCalibrationRecord amendment = Numbered(EveryKindOfRecord())[4];
  // None of the samples amends another record, so both fields are filled in here.
  amendment.Amends = 5;
  amendment.AmendReason = "operador trocado";
  html = CertificateHtml(amendment);
  EXPECT_EQ(ElementText(html, "amends"), "5");
  EXPECT_EQ(ElementText(html, "amend-reason"), "operador trocado");
}

TEST(Certificate, EveryFieldIsEscaped) {
  TCalibrationRecord r = Awkward();
  // Balanced markup would pass the nesting check if left unescaped; the count of b elements below
  // is what shows it.
  r.Port = "<b>COM3</b>";
  // Begins by closing a quote and a tag, as text would to break out of an attribute.
  r.UsbSerial = "\"><img src=x>";
  r.Computer = "a&b";
  std::string html = CertificateHtml(r);
  // Reading stops at the first <, so markup left unescaped would come back cut short and differ
  // from the record.
  EXPECT_EQ(ElementText(html, "vehicle"), r.Vehicle);
  EXPECT_EQ(ElementText(html, "operator"), r.Operator);
  EXPECT_EQ(ElementText(html, "port"), r.Port);
  EXPECT_EQ(ElementText(html, "usb-serial"), r.UsbSerial);
  EXPECT_EQ(ElementText(html, "computer"), r.Computer);
  std::vector<std::string> elements = Elements(html);
  // The certificate has one b element of its own, hence the 1; using more of them in the page
  // means changing this count.
  for (const char* injected : {"script", "img", "b"})
    EXPECT_EQ(std::count(elements.begin(), elements.end(), injected),
              std::string(injected) == "b" ? 1 : 0)
        << injected;
}

}  // namespace

// Every form carries the verdict's fields and a finish's resolution; the certificate states the
// resolution of every manual run, and the verdict with each check and its limits where there
// is one.
TEST(Certificate, StatesTheRunsResolutionAndTheVerdict) {
  TCalibrationRecord r = EveryKindOfRecord()[1];  // a finish over 3120 pulses
  std::string html = CertificateHtml(r);
  EXPECT_NE(html.find("<td id=\"resolution\">± 0,03 % — 1 pulso em 3120</td>"), std::string::npos)
      << html;
  EXPECT_EQ(html.find("id=\"verdict\""), std::string::npos) << "no verdict was kept";

  TLimits limits;
  limits.Profile = "truck";
  ASSERT_EQ(SetLimit(limits, MaxPulsesPerKmKey, 6000), std::nullopt);
  ASSERT_EQ(SetLimit(limits, MinMetresKey, 100), std::nullopt);
  SetVerdict(r, Judge(r, limits));
  html = CertificateHtml(r);
  EXPECT_NE(html.find("<td id=\"verdict\">Reprovado</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<th>máximo 6000 pulsos/km</th><td id=\"check-max_pulses_per_km\">Não "
                      "atendido</td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<th>percurso de 500 m, mínimo 100 m</th><td id=\"check-min_metres\">"
                      "Atendido</td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td id=\"limits-profile\">truck</td>"), std::string::npos);
  EXPECT_NE(html.find(limits.Digest()), std::string::npos);

  const std::string json = JsonLine(r);
  EXPECT_NE(json.find("\"verdict\":\"fail\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"limits_profile\":\"truck\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"resolution_percent\":0.03205128205128205"), std::string::npos) << json;
  EXPECT_NE(PlainLine(r).find(" verdict=fail "), std::string::npos) << PlainLine(r);
}

namespace {

// A certificate that vouches: who stands behind it (the workshop as the record names it), the
// item, the method, the result with its resolution, the signature, the page and its scope.
TEST(Certificate, VouchesWithTheWorkshopTheMethodAndTheResolution) {
  const std::vector<TCalibrationRecord> all = Numbered(EveryKindOfRecord());
  std::string html = CertificateHtml(all[1]);
  const std::pair<const char*, std::string> run[] = {
      {"workshop-name", "Oficina Boa Estrada"},
      {"workshop-address", "Rua das Flores, 120, Campinas - SP"},
      {"workshop-document", "12.345.678/0001-90"},
      {"workshop-responsible", "Joana Silva"},
      {"station", "bancada-2"},
      {"vehicle", "ABC-1234"},
      {"method", "percurso de calibração manual de 500 m"},
      {"resolution", "± 0,03 % — 1 pulso em 3120"},
      {"signature-name", "Joana Silva"},
      {"page", "Página 1 de 1"},
  };
  for (const auto& [id, text] : run) EXPECT_EQ(ElementText(html, id), text) << id;
  EXPECT_NE(html.find("Os resultados referem-se somente ao item calibrado."), std::string::npos);
  EXPECT_EQ(html.find("pulses-note"), std::string::npos) << "3120 pulses in 500 m give 6240";

  // A forced figure: no run, so no resolution; and a record that names no workshop leaves its
  // block to be read as unknown, with a blank to sign.
  html = CertificateHtml(all[4]);
  EXPECT_EQ(ElementText(html, "method"), "configuração forçada");
  EXPECT_EQ(ElementText(html, "resolution"), "nenhuma (sem percurso)");
  for (const char* id : {"workshop-name", "workshop-address", "workshop-document",
                         "workshop-responsible", "station"})
    EXPECT_EQ(ElementText(html, id), "—") << id;
  EXPECT_EQ(ElementText(html, "signature-name"), "");

  TCalibrationRecord short_ = all[1];
  short_.PulsesCounted = 358;
  short_.FigureAfter = 716;
  EXPECT_EQ(ElementText(CertificateHtml(short_), "resolution"), "± 0,28 % — 1 pulso em 358");
}

// The digest is of the form's own line, not of the JSON line as shown (which carries
// digest_form too); a chained record names the digest before it, says what the chain can show
// and what it cannot; and a record changed since it was written is said to be, not vouched for.
TEST(Certificate, TheDigestTheChainAndARecordChangedSince) {
  TCalibrationRecord r = Numbered(EveryKindOfRecord())[1];
  const std::string previous(64, 'c');
  ChainRecord(r, previous);
  std::string html = CertificateHtml(r);
  EXPECT_EQ(html.find("exatamente como"), std::string::npos);
  EXPECT_NE(html.find("somente as chaves da sua forma de resumo"), std::string::npos);
  EXPECT_EQ(ElementText(html, "digest"), r.Digest);
  EXPECT_EQ(ElementText(html, "digest-form"), "2");
  EXPECT_EQ(ElementText(html, "previous-digest"), previous);
  EXPECT_NE(html.find("workshop_responsible, amends, amend_reason, previous_digest</code>, nessa "
                      "ordem."),
            std::string::npos);
  EXPECT_NE(html.find("alterado, removido ou inserido antes deste"), std::string::npos);
  EXPECT_NE(html.find("reescrito por inteiro"), std::string::npos);
  EXPECT_EQ(html.find("digest-mismatch"), std::string::npos);

  TCalibrationRecord changed = r;
  changed.FigureAfter = 6300;
  html = CertificateHtml(changed);
  EXPECT_EQ(ElementText(html, "digest"), RecordDigest(changed));
  EXPECT_NE(ElementText(html, "digest-mismatch").find(r.Digest), std::string::npos);
  EXPECT_NE(ElementText(html, "digest-mismatch").find("alterado depois de escrito"),
            std::string::npos);

  // A record from before the chain answers for itself alone.
  html = CertificateHtml(Numbered(EveryKindOfRecord())[1]);
  EXPECT_EQ(html.find("id=\"previous-digest\""), std::string::npos);
  EXPECT_NE(html.find("responde somente por ele"), std::string::npos);
}

// The count shown gives the figure (pulses × 1000 / metres, to the whole number either side),
// or the page says which reading it is and why the figure differs.
TEST(Certificate, SaysWhenTheCountShownDoesNotGiveTheFigure) {
  const struct {
    int Metres, Pulses, Figure;
    bool Note;
  } cases[] = {
      {500, 3120, 6240, false}, {300, 100, 333, false}, {300, 100, 334, false},
      {300, 100, 335, true},    {500, 358, 720, true},  {500, 360, 720, false},
  };
  for (const auto& c : cases) {
    TCalibrationRecord r = Numbered(EveryKindOfRecord())[1];
    r.Metres = c.Metres;
    r.PulsesCounted = c.Pulses;
    r.FigureAfter = c.Figure;
    const std::string html = CertificateHtml(r);
    EXPECT_EQ(html.find("id=\"pulses-note\"") != std::string::npos, c.Note)
        << c.Pulses << " in " << c.Metres << " m, figure " << c.Figure;
    if (c.Note) {
      EXPECT_NE(ElementText(html, "pulses-note")
                    .find("última que o sensor informou antes da "
                          "finalização"),
                std::string::npos);
    }
  }
}

}  // namespace
