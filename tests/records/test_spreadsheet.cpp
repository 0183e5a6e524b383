// The spreadsheet form of the journal's records, read back field by field between semicolons
// as a Brazilian spreadsheet splits them, and the guard both CSV forms put on a text that a
// spreadsheet would run as a formula. LibreOffice itself opens the file in tests/cli.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "Digest.h"
#include "Fields.h"
#include "Output.h"
#include "RecordsTest.h"
#include "Spreadsheet.h"

namespace {

using R = TCalibrationRecord;

constexpr const char* Bom = "\xEF\xBB\xBF";

std::string SheetBytes(const std::vector<R>& records) {
  std::string sheet;
  AppendSpreadsheetHeader(sheet);
  for (const R& r : records) AppendSpreadsheetRow(sheet, r);
  return sheet;
}

// A CSV file split into rows and cells, each cell found by the key of the field its column
// shows (a column that shows two fields, by the first one's).
struct TTable {
  std::vector<std::string> Keys;
  std::vector<std::vector<std::string>> Rows;  // the header first

  const std::string& Cell(size_t record, const std::string& key) const {
    const size_t column = size_t(std::find(Keys.begin(), Keys.end(), key) - Keys.begin());
    static const std::string none = "<no such column>";
    if (column >= Keys.size() || record + 1 >= Rows.size() || column >= Rows[record + 1].size())
      return none;
    return Rows[record + 1][column];
  }
};

TTable Sheet(const std::vector<R>& records) {
  const std::string bytes = SheetBytes(records);
  EXPECT_EQ(bytes.rfind(Bom, 0), 0u) << "no byte-order mark";
  return {SpreadsheetColumnKeys(), ParseCsv(bytes.substr(3), ';')};
}

TTable MachineCsv(const std::vector<R>& records) {
  std::ostringstream out;
  WriteCsvHeader(out, false);
  for (const R& r : records) WriteCsvRow(out, r);
  TTable t{{}, ParseCsv(out.str())};
  if (!t.Rows.empty()) t.Keys = t.Rows[0];
  return t;
}

std::vector<R> Numbered(std::vector<R> records) {
  for (size_t i = 0; i < records.size(); ++i) records[i].Id = int64_t(i) + 1;
  return records;
}

// Every field of the table, added since or not, is a column under a Portuguese title (or in
// another field's column), and no title names a field that is gone.
TEST(Spreadsheet, EveryFieldHasAPortugueseTitle) {
  std::set<std::string> titles;
  for (const TRecordField& f : RecordFieldTable()) {
    if (f.Key == nullptr) continue;
    const TFieldTitle* t = FieldTitleOf(f.Key);
    ASSERT_NE(t, nullptr) << "the field " << f.Key
                          << " has no title in FieldTitles (Spreadsheet.h)";
    EXPECT_NE(t->Title == nullptr, t->ShownWith == nullptr) << f.Key;
    if (t->ShownWith != nullptr) {
      EXPECT_NE(FieldOfKey(t->ShownWith), nullptr) << f.Key;
    }
    if (t->Title != nullptr) {
      EXPECT_TRUE(titles.insert(t->Title).second) << t->Title;
    }
  }
  for (const TFieldTitle& t : FieldTitles) EXPECT_NE(FieldOfKey(t.Key), nullptr) << t.Key;

  const TTable sheet = Sheet({});
  ASSERT_EQ(sheet.Rows.size(), 1u);
  ASSERT_EQ(sheet.Rows[0].size(), sheet.Keys.size());
  for (size_t i = 0; i < sheet.Keys.size(); ++i)
    EXPECT_EQ(sheet.Rows[0][i], FieldTitle(sheet.Keys[i])) << sheet.Keys[i];
  EXPECT_EQ(sheet.Rows[0].front(), "Nº");
  EXPECT_EQ(SheetBytes({}).substr(3, 4), "Nº;");
}

// Each kind of record as the records list words it: Portuguese requests and outcomes, a
// decimal comma, the local time as Brazil writes it, the adapter as VID:PID, nothing where the
// record knows nothing.
TEST(Spreadsheet, ShowsEachRecordAsTheListDoes) {
  const std::vector<R> records = Numbered(EveryKindOfRecord());
  const TTable sheet = Sheet(records);
  ASSERT_EQ(sheet.Rows.size(), records.size() + 1);
  for (const auto& row : sheet.Rows) EXPECT_EQ(row.size(), sheet.Keys.size());
  const std::string form = std::to_string(DigestFormOf(records[1]));
  const struct {
    size_t Record;
    std::vector<std::pair<std::string, std::string>> Cells;
  } cases[] = {
      {1,
       {{"id", "2"},
        {"time_utc", "05/03/2026 14:08:09"},
        {"time_local", "05/03/2026 11:08:09"},
        {"program", "vestrel-cli 1.03"},
        {"computer", "oficina-2"},
        {"user", "joana"},
        {"port", "ttyUSB0"},
        {"usb_vendor", "0403:6001"},
        {"usb_serial", "A10K5XYZ"},
        {"request", "Finalização de calibração manual"},
        {"metres", "500"},
        {"pulses_per_km", ""},
        {"outcome", "Aceito pelo sensor"},
        {"refusal_reason", ""},
        {"figure_before", "5000"},
        {"figure_after", "6240"},
        {"pulses_counted", "3120"},
        {"run_seconds", "41,5"},
        {"vehicle", "ABC-1234"},
        {"operator", "João Conceição"},
        {"note", "pneus novos, calibrados a 32 psi"},
        {"amends", ""},
        {"digest_form", form}}},
      {2,
       {{"request", "Cancelamento de calibração manual"},
        {"outcome", "Sem resposta do sensor"},
        {"usb_vendor", ""},
        {"usb_serial", ""},
        {"figure_before", ""}}},
      {3,
       {{"request", "Configuração forçada de pulsos por km"},
        {"outcome", "Recusado pelo sensor"},
        {"refusal_reason", "value out of range"},
        {"pulses_per_km", "70000"}}},
      {5, {{"outcome", "Sensor desconectado"}, {"run_seconds", "9,25"}, {"metres", "100"}}},
  };
  for (const auto& c : cases) {
    for (const auto& [key, text] : c.Cells)
      EXPECT_EQ(sheet.Cell(c.Record, key), text) << "record " << c.Record + 1 << ", " << key;
  }
  // A program without its version, an adapter without its product.
  R partial = records[0];
  partial.Version.clear();
  partial.UsbProduct.clear();
  const TTable one = Sheet({partial});
  EXPECT_EQ(one.Cell(0, "program"), "vestrel-cli");
  EXPECT_EQ(one.Cell(0, "usb_vendor"), "0403:");
}

// The moment in the zone the record was written in, to the second (not rounded up).
TEST(Spreadsheet, TimesInTheRecordsOwnZone) {
  const struct {
    int64_t UtcMs;
    int Offset;
    const char* Shown;
  } cases[] = {
      {SomeMomentMs, -180, "05/03/2026 11:07:09"}, {SomeMomentMs, 330, "05/03/2026 19:37:09"},
      {SomeMomentMs, -900, "04/03/2026 23:07:09"}, {1709251199999, 0, "29/02/2024 23:59:59"},
      {1709251199999, 1, "01/03/2024 00:00:59"},   {0, 0, "01/01/1970 00:00:00"},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendSpreadsheetTime(text, c.UtcMs, c.Offset);
    EXPECT_EQ(text, c.Shown) << c.UtcMs << " " << c.Offset;
    R r;
    r.TimeUtcMs = c.UtcMs;
    r.UtcOffsetMinutes = c.Offset;
    EXPECT_EQ(Sheet({r}).Cell(0, "time_local"), c.Shown);
  }
}

// The separator, quotes and line ends inside a text come back as typed.
TEST(Spreadsheet, TextsKeepTheirSeparatorsQuotesAndLineEnds) {
  R r = Numbered(EveryKindOfRecord())[1];
  r.Vehicle = "caminhão; \"baú\"";
  r.Operator = "Silva, Zé";
  r.Note = "linha 1\r\nlinha 2\n; fim";
  const TTable sheet = Sheet({r});
  ASSERT_EQ(sheet.Rows.size(), 2u);
  EXPECT_EQ(sheet.Rows[1].size(), sheet.Keys.size());
  EXPECT_EQ(sheet.Cell(0, "vehicle"), r.Vehicle);
  EXPECT_EQ(sheet.Cell(0, "operator"), r.Operator);
  EXPECT_EQ(sheet.Cell(0, "note"), r.Note);
}

// Every text field, in both CSV forms, with every character that makes a spreadsheet read a
// cell as a formula in front: the cell starts with a ' and keeps the rest; no cell of either
// file starts like a formula.
TEST(CsvForms, ATextThatLooksLikeAFormulaIsWrittenAsText) {
  const char leads[] = {'=', '+', '-', '@', '\t', '\r'};
  std::set<std::string> covered;
  for (const TRecordField& f : RecordFieldTable()) {
    const auto* member = std::get_if<std::string R::*>(&f.Member);
    if (f.Key == nullptr || member == nullptr) continue;
    covered.insert(f.Key);
    for (char lead : leads) {
      R r;
      r.Id = 7;
      r.TimeUtcMs = SomeMomentMs;
      const std::string typed = lead + std::string("HYPERLINK(\"http://192.0.2.1/\";\"x\")");
      r.** member = typed;
      SCOPED_TRACE(std::string(f.Key) + " starting with code " + std::to_string(int(lead)));
      const TTable csv = MachineCsv({r});
      EXPECT_EQ(csv.Cell(0, f.Key), "'" + typed);
      const TTable sheet = Sheet({r});
      const TFieldTitle* title = FieldTitleOf(f.Key);
      const std::string column = title != nullptr && title->ShownWith ? title->ShownWith : f.Key;
      const std::string& cell = sheet.Cell(0, column);
      // In its own column the text starts the cell; shown after another field's, it ends it.
      if (column == f.Key) {
        EXPECT_TRUE(cell.starts_with("'" + typed)) << cell;
      } else {
        EXPECT_TRUE(cell.ends_with(typed)) << cell;
      }
      for (const TTable* t : {&csv, &sheet}) {
        for (const auto& row : t->Rows)
          for (const std::string& c : row) EXPECT_FALSE(StartsLikeAFormula(c)) << c;
      }
    }
  }
  for (const char* key : {"vehicle", "operator", "note", "computer", "port", "amend_reason"})
    EXPECT_TRUE(covered.count(key)) << key;
}

// A number is a number, negative or not: no ' before it. A text that reads as one stays text.
TEST(CsvForms, NumbersAreNeverGuarded) {
  R r;
  r.Id = 3;
  r.TimeUtcMs = SomeMomentMs;
  r.Metres = -1;
  r.FigureBefore = -5;
  r.RunSeconds = -0.25;
  r.Note = "-5";
  const TTable csv = MachineCsv({r});
  EXPECT_EQ(csv.Cell(0, "metres"), "-1");
  EXPECT_EQ(csv.Cell(0, "figure_before"), "-5");
  EXPECT_EQ(csv.Cell(0, "run_seconds"), "-0.25");
  EXPECT_EQ(csv.Cell(0, "note"), "'-5");
  const TTable sheet = Sheet({r});
  EXPECT_EQ(sheet.Cell(0, "metres"), "-1");
  EXPECT_EQ(sheet.Cell(0, "figure_before"), "-5");
  EXPECT_EQ(sheet.Cell(0, "run_seconds"), "-0,25");
  EXPECT_EQ(sheet.Cell(0, "note"), "'-5");
}

}  // namespace
