// vestrel-cli's records for a spreadsheet, and the vehicle ids and dates it takes, run as a
// script runs it: records --spreadsheet opened by LibreOffice as a Brazilian user opens it (a
// case skipped where LibreOffice is not installed), text cells that look like formulas through
// both CSV forms, the vehicle as written before a request, in an amendment and as a filter
// (a refused one sends nothing: the simulator's trace shows no frame received), and --since and
// --until in both forms of date.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "CliRun.h"
#include "Digest.h"
#include "Fields.h"
#include "Journal.h"
#include "Output.h"
#include "Process.h"
#include "RecordsTest.h"
#include "Spreadsheet.h"
#include "TempDir.h"

namespace {

using nlohmann::json;
using R = TCalibrationRecord;

// ---- LibreOffice ---------------------------------------------------------------------------

// soffice on PATH, or "" when LibreOffice is not installed.
std::string Soffice() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/soffice";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A cell of a flat OpenDocument spreadsheet as LibreOffice wrote it: its type ("float",
// "date", "string", "" for an empty cell), its value (a number, or a date as
// "2026-03-05T11:07:09"), its text, and whether it holds a formula.
struct TOdsCell {
  std::string Type, Value, Text;
  bool Formula = false;
};
using TOdsRows = std::vector<std::vector<TOdsCell>>;

std::string Attribute(const std::string& tag, const std::string& name) {
  const size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  const size_t start = at + name.size() + 3;
  return tag.substr(start, tag.find('"', start) - start);
}

// The text of a cell's paragraphs, a line each, with its spaces, tabs and entities restored;
// what lies between the paragraphs is the file's indentation.
std::string CellText(const std::string& content) {
  std::string text;
  bool firstParagraph = true, inParagraph = false;
  for (size_t i = 0; i < content.size();) {
    if (content[i] == '<') {
      const size_t end = content.find('>', i);
      const std::string tag = content.substr(i, end - i + 1);
      if (tag.starts_with("<text:p")) {
        if (!firstParagraph) text += '\n';
        firstParagraph = false;
        inParagraph = !tag.ends_with("/>");
      } else if (tag == "</text:p>") {
        inParagraph = false;
      } else if (tag.starts_with("<text:s")) {
        const std::string n = Attribute(tag, "text:c");
        text.append(n.empty() ? 1 : std::stoul(n), ' ');
      } else if (tag.starts_with("<text:tab")) {
        text += '\t';
      } else if (tag.starts_with("<text:line-break")) {
        text += '\n';
      }
      i = end + 1;
      continue;
    }
    if (!inParagraph) {
      ++i;
      continue;
    }
    static const std::pair<const char*, char> entities[] = {
        {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    bool entity = false;
    for (const auto& [name, c] : entities) {
      if (content.compare(i, std::strlen(name), name) == 0) {
        text += c;
        i += std::strlen(name);
        entity = true;
        break;
      }
    }
    if (!entity) text += content[i++];
  }
  return text;
}

// The rows of the first table, empty cells and rows at the ends left out.
TOdsRows OdsRows(const std::string& xml) {
  TOdsRows rows;
  const size_t table = xml.find("<table:table ");
  const size_t tableEnd = xml.find("</table:table>", table);
  for (size_t at = xml.find("<table:table-row", table); at < tableEnd;
       at = xml.find("<table:table-row", at + 1)) {
    const size_t rowEnd = xml.find("</table:table-row>", at);
    std::vector<TOdsCell> row;
    for (size_t c = xml.find("<table:", at + 1); c < rowEnd; c = xml.find("<table:", c + 1)) {
      if (xml.compare(c, 17, "<table:table-cell") != 0 &&
          xml.compare(c, 25, "<table:covered-table-cell") != 0)
        continue;
      const size_t tagEnd = xml.find('>', c);
      const std::string tag = xml.substr(c, tagEnd - c + 1);
      TOdsCell cell;
      cell.Type = Attribute(tag, "office:value-type");
      cell.Value = cell.Type == "date" ? Attribute(tag, "office:date-value")
                                       : Attribute(tag, "office:value");
      cell.Formula = !Attribute(tag, "table:formula").empty();
      if (!tag.ends_with("/>")) {
        const size_t close = xml.find("</table:table-cell>", tagEnd);
        cell.Text = CellText(xml.substr(tagEnd + 1, close - tagEnd - 1));
      }
      const std::string repeated = Attribute(tag, "table:number-columns-repeated");
      const size_t n = std::min<size_t>(repeated.empty() ? 1 : std::stoul(repeated), 256);
      row.insert(row.end(), n, cell);
    }
    while (!row.empty() && row.back().Type.empty() && row.back().Text.empty()) row.pop_back();
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The file as LibreOffice opens it with the import options given ("CSV:59,34,76,1,,1046":
// semicolons, double quotes, UTF-8, from line 1, Portuguese (Brazil)), read back from the
// flat spreadsheet it saves.
TOdsRows OpenedByLibreOffice(const TTempDir& temp, const std::string& csv,
                             const std::string& options) {
  const std::string in = temp / "planilha.csv";
  std::ofstream(in, std::ios::binary) << csv;
  TProcess::TSpawn s;
  s.Argv = {Soffice(),
            "-env:UserInstallation=file://" + (temp / "profile"),
            "--headless",
            "--infilter=" + options,
            "--convert-to",
            "fods",
            "--outdir",
            temp / "out",
            in};
  TProcess soffice(s);
  const auto code = soffice.Wait(120000);
  EXPECT_EQ(code, 0) << soffice.Out << soffice.Err;
  return OdsRows(FileBytes(temp / "out/planilha.fods"));
}

constexpr const char* SpreadsheetOptions = "CSV:59,34,76,1,,1046";
constexpr const char* MachineCsvOptions = "CSV:44,34,76,1,,1046";

// What type LibreOffice is to give a field's cells: the field table's numbers are numbers,
// its times dates, the rest text.
std::string CellTypeOf(const TRecordField& f) {
  if (f.Shown == TFieldShown::UtcTime || f.Shown == TFieldShown::LocalTime) return "date";
  if (f.Shown == TFieldShown::DigestForm || f.Shown == TFieldShown::RunResolution) return "float";
  return std::visit(
      [](auto member) -> std::string {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, int64_t R::*> || std::is_same_v<M, int R::*> ||
                      std::is_same_v<M, std::optional<int> R::*> ||
                      std::is_same_v<M, std::optional<int64_t> R::*> ||
                      std::is_same_v<M, std::optional<double> R::*>)
          return "float";
        return "string";
      },
      f.Member);
}

// "2026-03-05T11:07:09", as LibreOffice gives a date's value.
std::string IsoSeconds(int64_t utcMs, int offsetMinutes) {
  return LocalTimeText(utcMs, offsetMinutes).substr(0, 19);
}

struct CliSpreadsheet : ::testing::Test {
  void SetUp() override {
    TJournal j(Journal, "test", "0");
    for (const R& r : EveryKindOfRecord()) ASSERT_TRUE(j.Record(r).Recorded);
  }
  TRun Records(const std::vector<std::string>& args) {
    return RecordingCli(Journal, With({"records"}, args), {"TZ=<-03>3"});
  }
  const TTempDir Temp;
  const std::string Journal = Temp / "journal.sqlite";
};

// records --spreadsheet is the library's spreadsheet of the journal, newest first; it is one
// form or the other, not both.
TEST_F(CliSpreadsheet, WritesTheJournalsSpreadsheet) {
  const auto all = TJournal(Journal, "test", "0").Read();
  std::string want;
  AppendSpreadsheetHeader(want);
  for (const R& r : all) AppendSpreadsheetRow(want, r);
  TRun r = Records({"--spreadsheet"});
  EXPECT_EQ(r.Code, 0) << Show(r);
  EXPECT_EQ(r.Out, want);

  r = Records({"--spreadsheet", "--vehicle", "abc1234"});
  want.clear();
  AppendSpreadsheetHeader(want);
  for (const R& rec : all)
    if (rec.Vehicle == "ABC-1234") AppendSpreadsheetRow(want, rec);
  EXPECT_EQ(r.Out, want);

  r = Records({"--spreadsheet", "--csv"});
  EXPECT_EQ(r.Code, 64) << Show(r);
  EXPECT_EQ(r.Out, "");
}

// Opened by LibreOffice in Portuguese (Brazil), every cell has the type of its field: numbers
// (the decimal comma read as one) are numbers of the record's value, the local and UTC times
// dates of the right second, texts the record's texts; the header is the Portuguese titles.
TEST_F(CliSpreadsheet, LibreOfficeReadsNumbersAsNumbersAndDatesAsDates) {
  if (Soffice().empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const auto all = TJournal(Journal, "test", "0").Read();
  const TRun r = Records({"--spreadsheet"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  const TOdsRows rows = OpenedByLibreOffice(Temp, r.Out, SpreadsheetOptions);
  const auto ours = ParseCsv(r.Out.substr(3), ';');
  const std::vector<std::string> keys = SpreadsheetColumnKeys();
  ASSERT_EQ(rows.size(), all.size() + 1);
  ASSERT_EQ(rows[0].size(), keys.size());
  for (size_t c = 0; c < keys.size(); ++c) {
    EXPECT_EQ(rows[0][c].Type, "string");
    EXPECT_EQ(rows[0][c].Text, FieldTitle(keys[c]));
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const R& rec = all[i];
    for (size_t c = 0; c < keys.size(); ++c) {
      const TRecordField& f = *FieldOfKey(keys[c]);
      SCOPED_TRACE("record " + std::to_string(rec.Id) + ", " + keys[c]);
      const TOdsCell cell = c < rows[i + 1].size() ? rows[i + 1][c] : TOdsCell{};
      EXPECT_FALSE(cell.Formula);
      if (ours[i + 1][c].empty()) {
        EXPECT_EQ(cell.Type, "");
        continue;
      }
      const std::string type = CellTypeOf(f);
      EXPECT_EQ(cell.Type, type) << cell.Text;
      if (type == "float") {
        const TFieldValue v = FieldValue(f, rec);
        const double want = std::holds_alternative<double>(v)
                                ? std::get<double>(v)
                                : static_cast<double>(std::get<int64_t>(v));
        // A resolution is worked out, not kept: the cell holds it to the digits it shows.
        if (f.Shown == TFieldShown::RunResolution)
          EXPECT_NEAR(std::stod(cell.Value), want, 1e-12);
        else
          EXPECT_DOUBLE_EQ(std::stod(cell.Value), want);
      } else if (type == "date") {
        EXPECT_EQ(cell.Value, f.Shown == TFieldShown::UtcTime
                                  ? IsoSeconds(rec.TimeUtcMs, 0)
                                  : IsoSeconds(rec.TimeUtcMs, rec.UtcOffsetMinutes));
      } else {
        EXPECT_EQ(cell.Text, ours[i + 1][c]);
      }
    }
  }
  // The figures an auditor adds up, by name.
  const auto column = [&](const char* key) {
    return size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
  };
  const TOdsCell& seconds = rows[5][column("run_seconds")];  // record 2, the accepted finish
  EXPECT_EQ(seconds.Type, "float");
  EXPECT_EQ(seconds.Value, "41.5");
  EXPECT_EQ(rows[5][column("time_local")].Value, "2026-03-05T11:08:09");
  EXPECT_EQ(rows[5][column("usb_vendor")].Text, "0403:6001");
  EXPECT_EQ(rows[5][column("request")].Text, "Finalização de calibração manual");
}

// ---- texts that look like formulas ---------------------------------------------------------

// Every text field, with each character that starts a formula in front, through both CSV forms
// and LibreOffice: no cell is a formula, and each typed text is there, as text, after a '.
TEST_F(CliSpreadsheet, NoTextRunsAsAFormulaInEitherForm) {
  if (Soffice().empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const char leads[] = {'=', '+', '-', '@', '\t', '\r'};
  std::vector<std::string> typed;
  {
    TJournal j(Journal, "test", "0");
    for (const TRecordField& f : RecordFieldTable()) {
      const auto* member = std::get_if<std::string R::*>(&f.Member);
      if (f.Key == nullptr || member == nullptr) continue;
      if (std::string_view(f.Key) == "verdict") continue;  // the file takes only its three words
      for (char lead : leads) {
        R r = EveryKindOfRecord()[1];
        if (std::string_view(f.Key) == "amend_reason") r.Amends = 1;  // a reason needs one
        r.*(*member) = lead + std::string("HYPERLINK(\"http://192.0.2.1/\"&A1;\"x\")+1");
        typed.push_back(r.*(*member));
        ASSERT_TRUE(j.Record(r).Recorded) << f.Key;
      }
    }
  }
  for (const auto& [form, options] :
       {std::pair{"--spreadsheet", SpreadsheetOptions}, std::pair{"--csv", MachineCsvOptions}}) {
    SCOPED_TRACE(form);
    const TRun r = Records({form});
    ASSERT_EQ(r.Code, 0) << Show(r);
    const TTempDir own;
    const TOdsRows rows = OpenedByLibreOffice(own, r.Out, options);
    // A carriage return comes back from LibreOffice as a line end.
    const auto lines = [](std::string text) {
      std::replace(text.begin(), text.end(), '\r', '\n');
      return text;
    };
    std::map<std::string, int> found;
    for (const auto& row : rows) {
      for (const TOdsCell& cell : row) {
        EXPECT_FALSE(cell.Formula) << cell.Text;
        const std::string text = lines(cell.Text);
        for (const std::string& t : typed) {
          if (text.find(lines(t)) == std::string::npos) continue;
          ++found[t];
          EXPECT_EQ(cell.Type, "string") << cell.Text;
          EXPECT_FALSE(text.starts_with(lines(t))) << "unguarded: " << cell.Text;
        }
      }
    }
    for (const std::string& t : typed) EXPECT_GE(found[t], 1) << "not in any cell: " << t;
  }
}

// ---- vehicle ids ---------------------------------------------------------------------------

// The simulator, tracing the frames it receives, and the program talking to it.
struct CliVehicles : ::testing::Test {
  TRun OnSim(const std::vector<std::string>& args) {
    return RecordingCli(Journal, With({"--port", Sim.Port}, args));
  }
  // Whether the simulator has received a frame since it started.
  bool SimHeardAnything() { return Sim.Child.Stderr().find("\n<- ") != std::string::npos; }

  const TTempDir Temp;
  const std::string Journal = Temp / "journal.sqlite";
  TSim Sim{{"-v"}};
};

// As an operator types them, and as the records keep them; free text is kept with a warning.
TEST_F(CliVehicles, AreKeptTrimmedInCapitals) {
  const struct {
    const char* Typed;
    const char* Kept;
    bool Warned;
  } cases[] = {
      {"abc1234", "ABC-1234", false},
      {"  abc-1234 ", "ABC-1234", false},
      {"ABC-1234", "ABC-1234", false},
      {"abc1d23", "ABC1D23", false},
      {"1hgcm82633a004352", "1HGCM82633A004352", false},
      {"frota 12", "FROTA 12", true},
      {"caminhão ç", "CAMINHÃO Ç", true},
      {"1HGCM82633A00435O", "1HGCM82633A00435O", true},  // an O: not a VIN
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    const TRun r = OnSim({"--json", "--vehicle", c.Typed, "force", "720"});
    ASSERT_EQ(r.Code, 0) << Show(r);
    const auto kept = TJournal(Journal, "test", "0").Read().front();
    EXPECT_EQ(kept.Vehicle, c.Kept);
    EXPECT_EQ(r.Err.find("kept as text") != std::string::npos, c.Warned) << r.Err;
    if (c.Warned) {
      EXPECT_NE(r.Err.find(c.Kept), std::string::npos) << r.Err;
    }
  }
  // --quiet keeps the warning back too; the vehicle is still kept.
  const TRun quiet = OnSim({"-q", "--vehicle", "frota 12", "force", "720"});
  EXPECT_EQ(quiet.Code, 0) << Show(quiet);
  EXPECT_EQ(quiet.Err, "");
  // An amendment's vehicle too.
  const int64_t last = TJournal(Journal, "test", "0").Read().front().Id;
  const TRun amend = RecordingCli(Journal, {"records", "amend", std::to_string(last), "--vehicle",
                                            " xyz9876", "--reason", "placa"});
  ASSERT_EQ(amend.Code, 0) << Show(amend);
  EXPECT_EQ(TJournal(Journal, "test", "0").Read().front().Vehicle, "XYZ-9876");
}

// A vehicle id that cannot be kept is a wrong command line, said before the port is opened:
// the simulator receives nothing and the journal gets nothing; as a filter or an amendment's
// value too.
TEST_F(CliVehicles, ARefusedIdSendsNothing) {
  const std::string tooLong(41, 'X');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"AB\tC", "tab"},
      {"ABC\x01"
       "1234",
       "control character"},
      {"\xff\xfe", "UTF-8"},
      {tooLong, "41 characters"},
      {"\t", "empty"},
  };
  for (const auto& [id, why] : refused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--vehicle", id, "force", "720"},
          {"calibrate", "100", "--finish-after-pulses", "10", "--vehicle", id},
          {"--json", "--vehicle", id, "start", "100"}}) {
      SCOPED_TRACE(args[0] + " " + why);
      const TRun r = OnSim(args);
      EXPECT_EQ(r.Code, 64) << Show(r);
      EXPECT_NE(r.Err.find("--vehicle"), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(why), std::string::npos) << r.Err;
    }
  }
  EXPECT_FALSE(SimHeardAnything()) << Sim.Child.Stderr();
  EXPECT_FALSE(std::filesystem::exists(Journal));

  // The same ids as a filter and in an amendment.
  ASSERT_EQ(OnSim({"--vehicle", "ABC1234", "force", "720"}).Code, 0);
  EXPECT_TRUE(SimHeardAnything()) << "the trace shows what the simulator receives";
  for (const auto& [id, why] : refused) {
    SCOPED_TRACE(why);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"records", "--vehicle", id},
          {"--vehicle", id, "records"},
          {"records", "amend", "1", "--vehicle", id, "--reason", "r"}}) {
      const TRun r = RecordingCli(Journal, args);
      EXPECT_EQ(r.Code, 64) << Show(r);
      EXPECT_EQ(r.Out, "");
    }
  }
  EXPECT_EQ(TJournal(Journal, "test", "0").Read().size(), 1u);
}

// A filter's vehicle is compared in the form records keep: however it is typed, ABC-1234's.
TEST_F(CliSpreadsheet, TheVehicleFilterTakesTheNormalForm) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--vehicle", "abc1234"},
                                               {"--vehicle", " ABC-1234\t"},
                                               {"--vehicle", "abc-1234"}}) {
    SCOPED_TRACE(args[1]);
    for (const bool before : {false, true}) {
      const TRun r = before ? RecordingCli(Journal, With(With({"--json"}, args), {"records"}))
                            : Records(With({"--json"}, args));
      ASSERT_EQ(r.Code, 0) << Show(r);
      std::vector<int64_t> ids;
      std::istringstream lines(r.Out);
      for (std::string line; std::getline(lines, line);) ids.push_back(json::parse(line)["id"]);
      EXPECT_EQ(ids, (std::vector<int64_t>{2, 1}));
    }
  }
}

// ---- dates -----------------------------------------------------------------------------------

// Brazil's way of writing a date and time picks the same records as ISO's; a date alone as
// --until runs to the end of that day. The records are a minute apart from 11:07:09 local.
TEST_F(CliSpreadsheet, SinceAndUntilTakeBrazilianDates) {
  using V = std::vector<int64_t>;
  const struct {
    std::vector<std::string> Brazilian, Iso;
    V Ids;
  } cases[] = {
      {{"--since", "05/03/2026 11:09"}, {"--since", "2026-03-05T11:09"}, {6, 5, 4, 3}},
      {{"--until", "05/03/2026 11:09"}, {"--until", "2026-03-05T11:09"}, {2, 1}},
      {{"--since", "05/03/2026 11:08:09", "--until", "05/03/2026 11:10:09"},
       {"--since", "2026-03-05T11:08:09", "--until", "2026-03-05T11:10:09"},
       {3, 2}},
      {{"--since", "05/03/2026", "--until", "05/03/2026"},
       {"--since", "2026-03-05", "--until", "2026-03-05"},
       {6, 5, 4, 3, 2, 1}},
      {{"--until", "04/03/2026"}, {"--until", "2026-03-04"}, {}},
      {{"--since", "06/03/2026"}, {"--since", "2026-03-06"}, {}},
      {{"--since", "05/03/2026", "--until", "2026-03-05T11:08"},
       {"--since", "2026-03-05", "--until", "2026-03-05T11:08"},
       {1}},
  };
  const auto listed = [&](const std::vector<std::string>& args) {
    const TRun r = Records(With({"--json"}, args));
    EXPECT_EQ(r.Code, 0) << Show(r);
    V ids;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) ids.push_back(json::parse(line)["id"]);
    return ids;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Brazilian[1]);
    EXPECT_EQ(listed(c.Brazilian), c.Ids);
    EXPECT_EQ(listed(c.Iso), c.Ids);
  }
  for (const char* bad : {"31/02/2026", "5/3/2026", "05/03/26", "05/03/2026T11:09",
                          "05/03/2026 24:00", "05/13/2026", "05/03/2026 11:9"}) {
    SCOPED_TRACE(bad);
    const TRun r = Records({"--since", bad});
    EXPECT_EQ(r.Code, 64) << Show(r);
    EXPECT_NE(r.Err.find(bad), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("05/03/2026"), std::string::npos) << "the forms it takes: " << r.Err;
  }
}

}  // namespace
