// The calibration journal as vestrel-cli pays for it: what keeping a force's record adds to the
// run, exec to exit, over the same run with --no-record; reading a journal of 100,000 records,
// all of them as JSON and one vehicle's, and all of them as a spreadsheet beside the sqlite3
// shell's CSV of the same file and query; and over a chained journal of 100,000 records, 5,000
// of them corrected, following the chain and listing each calibration in its current state.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Journal.h"
#include "Measure.h"
#include "Percentile.h"
#include "Records.h"
#include "SimChild.h"
#include "TempDir.h"

namespace {

constexpr int JournalRecords = 100000;
// One vehicle in a thousand: a hundred records of the 100,000.
constexpr int Vehicles = 1000;
const std::string SomeVehicle = "ABC-0417";
// One record in twenty corrected.
constexpr int Corrections = 5000;

// Exec to exit, with only the journal the benchmark names; nullopt when it did not exit 0.
std::optional<double> TimedMs(const TBenchConfig& c, std::vector<std::string> argv,
                              std::vector<std::string> env, int devNull) {
  const auto run =
      TimedRun(c, std::move(argv), devNull, std::move(env), {"VESTREL_NO_RECORD", "VESTREL_PORT"});
  if (!run || run->Code != 0) return std::nullopt;
  return run->Ms;
}

// A journal of n records made as the program makes it, then filled in one transaction: n
// records written one by one would take n synchronised writes.
bool FillJournal(const std::string& file, int n) {
  TJournal journal(file, "vestrel-cli", "bench");
  TCalibrationRecord first;
  first.Request = TRequestKind::Finish;
  if (!journal.Record(first).Recorded) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  const std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(n - 1) +
      ") INSERT INTO calibration_record (time_utc_ms, utc_offset_min, program, program_version, "
      "computer, user_login, port, usb_vendor, usb_product, usb_serial, request, metres, "
      "outcome, figure_before, figure_after, pulses_counted, run_seconds, vehicle, operator) "
      "SELECT 1772719629042 + i * 60000, -180, 'vestrel-cli', '1.03', 'oficina-2', 'joana', "
      "'ttyUSB0', '0403', '6001', 'A10K5XYZ', 'finish', 500, 'accepted', 5000 + i % 700, "
      "5100 + i % 700, 2500 + i % 900, 40.5, printf('ABC-%04d', i % " +
      std::to_string(Vehicles) + "), 'João' FROM n";
  const bool filled = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
                      sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return filled;
}

// A journal of n records as the program writes them, chained, in one transaction; then, when
// asked, `corrections` of them corrected (their vehicle), each a record of its own as
// `records amend` writes it.
bool FillChainedJournal(const std::string& file, int n, int corrections) {
  TJournal journal(file, "vestrel-cli", "bench");
  std::vector<TCalibrationRecord> records;
  records.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    TCalibrationRecord r;
    r.TimeUtcMs = 1772719629042 + int64_t(i) * 60000;
    r.UtcOffsetMinutes = -180;
    r.Computer = "oficina-2";
    r.User = "joana";
    r.Port = "ttyUSB0";
    r.UsbVendor = "0403";
    r.UsbProduct = "6001";
    r.UsbSerial = "A10K5XYZ";
    r.Request = TRequestKind::Finish;
    r.Metres = 500;
    r.FigureBefore = 5000 + i % 700;
    r.FigureAfter = 5100 + i % 700;
    r.PulsesCounted = 2500 + i % 900;
    r.RunSeconds = 40.5;
    char vehicle[16];
    std::snprintf(vehicle, sizeof vehicle, "ABC-%04d", i % Vehicles);
    r.Vehicle = vehicle;
    r.Operator = "João";
    r.Station = "bancada-2";
    r.WorkshopName = "Oficina Boa Estrada";
    records.push_back(std::move(r));
  }
  if (!journal.RecordAll(std::move(records)).Recorded) return false;
  if (corrections == 0) return true;
  std::vector<TCalibrationRecord> amendments;
  const int every = n / corrections;
  for (int k = 0; k < corrections; ++k) {
    TCalibrationRecord a = *journal.Find(int64_t(k) * every + 1);
    a.Vehicle = "XYZ-" + std::to_string(k);
    a.Amends = a.Id;
    a.AmendReason = "placa digitada errada";
    a.TimeUtcMs = 0;
    a.Program.clear();
    amendments.push_back(std::move(a));
  }
  return journal.RecordAll(std::move(amendments)).Recorded;
}

}  // namespace

void RunRecords(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "calibration records: vestrel-cli force, %d runs each way...\n", c.CliRuns);
  TRecordsFigures& f = r.Records;
  TSimChild sim({}, c.ChildLog);
  const std::string port = sim.PortLine();
  if (port.empty()) {
    r.Problems.push_back("records: vestrel-sim did not start");
    return;
  }
  const TTempDir dir;
  const std::string journal = dir / "records.sqlite";
  const std::vector<std::string> records = {"VESTREL_RECORDS=" + journal};
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<double> kept, none;
  for (int run = -1; run < c.CliRuns; ++run) {  // run -1 warms the cache and makes the file
    const auto k = TimedMs(c, {c.CliPath, "--port", port, "force", "1000"}, records, devNull);
    const auto n =
        TimedMs(c, {c.CliPath, "--port", port, "--no-record", "force", "1000"}, records, devNull);
    if (!k || !n) {
      r.Problems.push_back("records: a vestrel-cli force did not exit 0");
      break;
    }
    if (run < 0) continue;
    kept.push_back(*k);
    none.push_back(*n);
  }
  if (!kept.empty()) {
    f.ForceRuns = static_cast<int>(kept.size());
    f.ForceKeptMedianMs = Percentile(kept, 0.5);
    f.ForceNoneMedianMs = Percentile(none, 0.5);
    f.ForceRan = true;
  }

  std::fprintf(stderr, "calibration records: a journal of %d records...\n", JournalRecords);
  const std::string big = dir / "big.sqlite";
  if (!FillJournal(big, JournalRecords)) {
    r.Problems.push_back("records: the journal of " + std::to_string(JournalRecords) +
                         " records could not be made");
  } else {
    const std::vector<std::string> bigEnv = {"VESTREL_RECORDS=" + big};
    const int readRuns = c.Quick ? 3 : 11;
    std::vector<double> all, one;
    for (int run = -1; run < readRuns; ++run) {
      const auto a = TimedMs(c, {c.CliPath, "records", "--json"}, bigEnv, devNull);
      const auto v = TimedMs(c, {c.CliPath, "records", "--vehicle", SomeVehicle}, bigEnv, devNull);
      if (!a || !v) {
        r.Problems.push_back("records: vestrel-cli records did not exit 0");
        break;
      }
      if (run < 0) continue;
      all.push_back(*a);
      one.push_back(*v);
    }
    // The query records runs: every column, newest first.
    const std::string query = "SELECT * FROM calibration_record ORDER BY time_utc_ms DESC, id DESC";
    std::vector<double> sheet, shell;
    for (int run = -1; run < readRuns; ++run) {
      const auto s = TimedMs(c, {c.CliPath, "records", "--spreadsheet"}, bigEnv, devNull);
      const auto q = TimedMs(c, {"sqlite3", "-csv", big, query}, {}, devNull);
      if (!s || !q) {
        r.Problems.push_back(s ? "records: sqlite3 -csv did not exit 0 (is sqlite3 installed?)"
                               : "records: vestrel-cli records --spreadsheet did not exit 0");
        break;
      }
      if (run < 0) continue;
      sheet.push_back(*s);
      shell.push_back(*q);
    }
    if (!sheet.empty()) {
      f.SheetMedianMs = Percentile(sheet, 0.5);
      f.SqliteCsvMedianMs = Percentile(shell, 0.5);
      f.SheetRan = true;
    }
    if (!all.empty()) {
      f.ReadRuns = static_cast<int>(all.size());
      f.Records = JournalRecords;
      f.JsonMedianMs = Percentile(all, 0.5);
      f.VehicleMedianMs = Percentile(one, 0.5);
      f.VehicleRecords = JournalRecords / Vehicles;
      f.ReadRan = true;
    }
  }

  std::fprintf(stderr,
               "calibration records: a chained journal of %d records, %d of them corrected...\n",
               JournalRecords, Corrections);
  const std::string chained = dir / "chained.sqlite";
  if (!FillChainedJournal(chained, JournalRecords, Corrections)) {
    r.Problems.push_back("records: the chained journal could not be made");
  } else {
    const std::vector<std::string> env = {"VESTREL_RECORDS=" + chained};
    const int readRuns = c.Quick ? 3 : 11;
    std::vector<double> verify, current;
    for (int run = -1; run < readRuns; ++run) {
      const auto v = TimedMs(c, {c.CliPath, "records", "verify"}, env, devNull);
      const auto l = TimedMs(c, {c.CliPath, "records"}, env, devNull);
      if (!v || !l) {
        r.Problems.push_back("records: vestrel-cli records verify or records did not exit 0");
        break;
      }
      if (run < 0) continue;
      verify.push_back(*v);
      current.push_back(*l);
    }
    if (!verify.empty()) {
      f.ChainRuns = static_cast<int>(verify.size());
      f.Corrections = Corrections;
      f.VerifyMedianMs = Percentile(verify, 0.5);
      f.CurrentMedianMs = Percentile(current, 0.5);
      f.ChainRan = true;
    }
  }
  if (devNull >= 0) close(devNull);
}
