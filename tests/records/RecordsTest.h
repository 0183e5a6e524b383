// What the journal's tests share, on Linux and under wine alike: a scratch folder, an
// environment variable set for one test, the readers of CSV and of the certificate, and
// records of every kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Record.h"

// A folder of its own for each test, removed with everything in it. Not tests/support's
// TTempDir, which the Windows build does not have (it makes its folder with mkdtemp).
class TScratchDir {
 public:
  TScratchDir() {
    std::random_device seed;
    Path = std::filesystem::temp_directory_path() /
           ("vestrel-records-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(Path);
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return (Path / name).string(); }
  std::filesystem::path Path;
};

// An environment variable set (or, with nullopt, unset) until the end of the scope.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::optional<std::string>& value) : Name(name) {
    if (const char* old = std::getenv(name)) Old = old;
    Set(value);
  }
  ~TScopedEnv() { Set(Old); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(Name.c_str(), value ? value->c_str() : nullptr);
    _putenv_s(Name.c_str(), value ? value->c_str() : "");
#else
    if (value)
      setenv(Name.c_str(), value->c_str(), 1);
    else
      unsetenv(Name.c_str());
#endif
  }
  std::string Name;
  std::optional<std::string> Old;
};

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// RFC 4180 as a spreadsheet reads it: quoted fields may hold commas, doubled quotes and line
// ends; records end in CRLF. A Brazilian spreadsheet's fields are between semicolons.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text,
                                                      char separator = ',') {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      EXPECT_TRUE(field.empty()) << "a quote inside an unquoted field";
      quoted = true;
    } else if (c == separator) {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
      ++i;
    } else {
      EXPECT_NE(c, '\n') << "a bare line feed outside quotes";
      field += c;
    }
  }
  EXPECT_FALSE(quoted);
  EXPECT_TRUE(row.empty() && field.empty()) << "the last record has no CRLF";
  return rows;
}

// A CSV export's header row: every field's key, in the order of fields (RecordFields).
template <class TFields>
void ExpectCsvHeader(const std::vector<std::string>& header, const TFields& fields) {
  ASSERT_EQ(header.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(header[i], fields[i].first);
}
// The column of a key in that header row.
inline size_t CsvColumn(const std::vector<std::string>& header, const char* key) {
  return size_t(std::find(header.begin(), header.end(), key) - header.begin());
}

// The text of the element with an id, its entities turned back into characters.
inline std::string ElementText(const std::string& html, const std::string& id) {
  size_t at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<missing>";
  size_t start = html.find('>', at) + 1;
  size_t end = html.find('<', start);
  std::string text = html.substr(start, end - start);
  const std::pair<const char*, char> entities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool entity = false;
    for (const auto& [name, c] : entities) {
      if (text.compare(i, std::strlen(name), name) == 0) {
        out += c;
        i += std::strlen(name);
        entity = true;
        break;
      }
    }
    if (!entity) out += text[i++];
  }
  return out;
}

// 2026-03-05T14:07:09.042Z, and a moment `minutes` later.
constexpr int64_t SomeMomentMs = 1772719629042;
inline int64_t MinutesLater(int minutes) { return SomeMomentMs + int64_t(minutes) * 60000; }

// One record of each kind an operator's request can leave, with what each kind carries,
// fully stamped so that it reads back exactly as written. Oldest first, a minute apart.
inline std::vector<TCalibrationRecord> EveryKindOfRecord() {
  auto base = [](int minute, TRequestKind request, TOutcome outcome) {
    TCalibrationRecord r;
    r.TimeUtcMs = MinutesLater(minute);
    r.UtcOffsetMinutes = -180;
    r.Program = "vestrel-cli";
    r.Version = "1.03";
    r.Computer = "oficina-2";
    r.User = "joana";
    r.Port = "ttyUSB0";
    r.UsbVendor = "0403";
    r.UsbProduct = "6001";
    r.UsbSerial = "A10K5XYZ";
    r.Request = request;
    r.Outcome = outcome;
    return r;
  };
  std::vector<TCalibrationRecord> all;
  TCalibrationRecord start = base(0, TRequestKind::Start, TOutcome::Accepted);
  start.Metres = 500;
  start.Vehicle = "ABC-1234";
  all.push_back(start);
  TCalibrationRecord finish = base(1, TRequestKind::Finish, TOutcome::Accepted);
  finish.Metres = 500;
  finish.FigureBefore = 5000;
  finish.FigureAfter = 6240;
  finish.PulsesCounted = 3120;
  finish.RunSeconds = 41.5;
  finish.Vehicle = "ABC-1234";
  finish.Operator = "João Conceição";
  finish.Note = "pneus novos, calibrados a 32 psi";
  finish.Station = "bancada-2";
  finish.WorkshopName = "Oficina Boa Estrada";
  finish.WorkshopAddress = "Rua das Flores, 120, Campinas - SP";
  finish.WorkshopDocument = "12.345.678/0001-90";
  finish.WorkshopResponsible = "Joana Silva";
  all.push_back(finish);
  TCalibrationRecord cancel = base(2, TRequestKind::Cancel, TOutcome::NoAnswer);
  cancel.Port = "COM3";
  cancel.UsbVendor = cancel.UsbProduct = cancel.UsbSerial = "";  // a built-in port
  all.push_back(cancel);
  TCalibrationRecord refused = base(3, TRequestKind::Force, TOutcome::Refused);
  refused.PulsesPerKm = 70000;
  refused.RefusalReason = "value out of range";
  refused.FigureBefore = 6240;
  refused.FigureAfter = 6240;
  all.push_back(refused);
  TCalibrationRecord forced = base(4, TRequestKind::Force, TOutcome::Accepted);
  forced.PulsesPerKm = 6000;
  forced.FigureBefore = 6240;
  forced.FigureAfter = 6000;
  forced.Vehicle = "XYZ-9876";
  forced.Operator = "Ana";
  all.push_back(forced);
  TCalibrationRecord gone = base(5, TRequestKind::Finish, TOutcome::DeviceGone);
  gone.Port = "ttyUSB1";
  gone.UsbSerial = "B20Q";
  gone.Metres = 100;
  gone.FigureBefore = 6000;
  gone.PulsesCounted = 640;
  gone.RunSeconds = 9.25;
  all.push_back(gone);
  return all;
}
