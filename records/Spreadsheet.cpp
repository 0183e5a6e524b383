#include "Spreadsheet.h"

#include <charconv>
#include <chrono>
#include <vector>

#include "Digest.h"
#include "Fields.h"
#include "Output.h"
#include "Verdict.h"

namespace {

using R = TCalibrationRecord;

// A column: the field it shows, the title over it, and the field shown after it in the same
// cell, if any.
struct TSheetColumn {
  const TRecordField* Field;
  const char* Title;
  const TRecordField* With = nullptr;
  const char* Joiner = "";
};

// A field the title table does not know (one added to the field table since) is titled by its
// key until it is given a title.
const std::vector<TSheetColumn>& Columns() {
  static const std::vector<TSheetColumn> columns = [] {
    std::vector<TSheetColumn> out;
    for (const TRecordField& f : RecordFieldTable()) {
      if (f.Key == nullptr) continue;
      const TFieldTitle* title = FieldTitleOf(f.Key);
      if (title != nullptr && title->ShownWith != nullptr &&
          FieldOfKey(title->ShownWith) != nullptr)
        continue;
      TSheetColumn c{&f, title != nullptr && title->Title != nullptr ? title->Title : f.Key,
                     nullptr, ""};
      for (const TFieldTitle& other : FieldTitles) {
        if (other.ShownWith == nullptr || std::string_view(other.ShownWith) != f.Key) continue;
        if (const TRecordField* with = FieldOfKey(other.Key)) {
          c.With = with;
          c.Joiner = other.Joiner != nullptr ? other.Joiner : " ";
        }
      }
      out.push_back(c);
    }
    return out;
  }();
  return columns;
}

void AppendDigits(std::string& out, unsigned value, int width) {
  char text[12];
  for (int i = width - 1; i >= 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
  out.append(text, static_cast<size_t>(width));
}

void AppendInteger(std::string& out, int64_t value) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The shortest text that reads back as the same number, with a decimal comma: "2,493054923".
void AppendReal(std::string& out, double value) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  for (char* c = text; c != end; ++c)
    if (*c == '.') *c = ',';
  out.append(text, end);
}

// A text cell: after a ' when it would be taken for a formula, and in quotes when it holds the
// separator, a quote or a line end.
void AppendText(std::string& out, std::string_view text) {
  const bool guarded = StartsLikeAFormula(text);
  if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
    if (guarded) out += '\'';
    out += text;
    return;
  }
  out += '"';
  if (guarded) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A field's text as the records list words it, or nothing when the record does not know it.
// Numbers and times are appended straight to out and reported as such (true).
struct TCell {
  explicit TCell(std::string& out) : Out(out) {}
  std::string& Out;
  std::string_view Text;
  bool Written = false;

  void operator()(std::monostate) {}
  void operator()(int64_t v) { Number(v); }
  void operator()(int v) { Number(v); }
  void operator()(const std::string& v) { Text = v; }
  template <class T>
  void operator()(const std::optional<T>& v) {
    if (!v) return;
    if constexpr (std::is_floating_point_v<T>) {
      AppendReal(Out, *v);
      Written = true;
    } else {
      Number(*v);
    }
  }
  void operator()(TRequestKind v) { Text = RequestInPortuguese(v); }
  void operator()(TOutcome v) { Text = OutcomeInPortuguese(v); }

  void Number(int64_t v) {
    AppendInteger(Out, v);
    Written = true;
  }
};

// Into the cell: the field's number or time (written, true), or its text (left in cell.Text).
void Fill(TCell& cell, const TRecordField& f, const R& r) {
  switch (f.Shown) {
    case TFieldShown::AsKept:
      std::visit(
          [&](auto member) {
            if constexpr (std::is_same_v<decltype(member), std::monostate>)
              cell(member);
            else
              cell(r.*member);
          },
          f.Member);
      return;
    case TFieldShown::UtcTime: {
      const auto* ms = std::get_if<int64_t R::*>(&f.Member);
      AppendSpreadsheetTime(cell.Out, ms != nullptr ? r.**ms : r.TimeUtcMs, 0);
      cell.Written = true;
      return;
    }
    case TFieldShown::LocalTime:
      AppendSpreadsheetTime(cell.Out, r.TimeUtcMs, r.UtcOffsetMinutes);
      cell.Written = true;
      return;
    case TFieldShown::DigestForm:
      cell.Number(DigestFormOf(r));
      return;
    case TFieldShown::RunResolution:
      if (r.Request != TRequestKind::Finish || !r.PulsesCounted) return;
      if (const auto percent = RunResolutionPercent(*r.PulsesCounted)) {
        AppendReal(cell.Out, *percent);
        cell.Written = true;
      }
      return;
  }
}

void AppendCell(std::string& out, const TSheetColumn& c, const R& r) {
  TCell cell(out);
  Fill(cell, *c.Field, r);
  if (cell.Written) return;
  if (c.With == nullptr) {
    if (!cell.Text.empty()) AppendText(out, cell.Text);
    return;
  }
  // Two fields in one cell are text together, however either would be shown alone.
  std::string first(cell.Text);
  std::string second;
  TCell other(second);
  Fill(other, *c.With, r);
  if (!other.Written) second = other.Text;
  if (first.empty() && second.empty()) return;
  // A blank joiner only between two texts; another ("0403:") also says which side is known.
  const bool blank = std::string_view(c.Joiner).find_first_not_of(' ') == std::string_view::npos;
  if (blank && (first.empty() || second.empty()))
    AppendText(out, first + second);
  else
    AppendText(out, first + c.Joiner + second);
}

}  // namespace

void AppendSpreadsheetTime(std::string& out, int64_t utcMs, int offsetMinutes) {
  using namespace std::chrono;
  const sys_time<milliseconds> moment{milliseconds(utcMs + int64_t(offsetMinutes) * 60000)};
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(moment - day);
  AppendDigits(out, static_cast<unsigned>(date.day()), 2);
  out += '/';
  AppendDigits(out, static_cast<unsigned>(date.month()), 2);
  out += '/';
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999)  // no record's clock gives one, but the file may say so
    AppendInteger(out, year);
  else
    AppendDigits(out, static_cast<unsigned>(year), 4);
  out += ' ';
  AppendDigits(out, static_cast<unsigned>(time.hours().count()), 2);
  out += ':';
  AppendDigits(out, static_cast<unsigned>(time.minutes().count()), 2);
  out += ':';
  AppendDigits(out, static_cast<unsigned>(time.seconds().count()), 2);
}

void AppendSpreadsheetHeader(std::string& out) {
  out += "\xEF\xBB\xBF";
  const char* separator = "";
  for (const TSheetColumn& c : Columns()) {
    out += separator;
    AppendText(out, c.Title);
    separator = ";";
  }
  out += "\r\n";
}

void AppendSpreadsheetRow(std::string& out, const TCalibrationRecord& r) {
  bool first = true;
  for (const TSheetColumn& c : Columns()) {
    if (!first) out += ';';
    first = false;
    AppendCell(out, c, r);
  }
  out += "\r\n";
}

std::vector<std::string> SpreadsheetColumnKeys() {
  std::vector<std::string> keys;
  for (const TSheetColumn& c : Columns()) keys.emplace_back(c.Field->Key);
  return keys;
}
