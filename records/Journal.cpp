#include "Journal.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "Host.h"

namespace fs = std::filesystem;

namespace {

// Several seconds: a writer waits this long for another's transaction, which takes
// milliseconds, before its own record is given up as not kept.
constexpr int BusyTimeoutMs = 8000;

// "VSTR": marks the file as this program's, so that another program's database is never taken
// for an empty journal and written into.
constexpr int ApplicationId = 0x56535452;

// Each schema change is one more step, applied in order from the file's user_version up; a
// step is never edited once released.
constexpr std::array<const char*, 1> Migrations{
    // 1: the first release.
    R"sql(
CREATE TABLE calibration_record (
  id              INTEGER PRIMARY KEY AUTOINCREMENT,
  time_utc_ms     INTEGER NOT NULL,
  utc_offset_min  INTEGER NOT NULL,
  program         TEXT NOT NULL,
  program_version TEXT NOT NULL,
  computer        TEXT,
  user_login      TEXT,
  port            TEXT,
  usb_vendor      TEXT,
  usb_product     TEXT,
  usb_serial      TEXT,
  request         TEXT NOT NULL CHECK (request IN ('start', 'finish', 'cancel', 'force')),
  metres          INTEGER,
  pulses_per_km   INTEGER,
  outcome         TEXT NOT NULL
                  CHECK (outcome IN ('accepted', 'refused', 'no-answer', 'device-gone')),
  refusal_reason  TEXT,
  figure_before   INTEGER,
  figure_after    INTEGER,
  pulses_counted  INTEGER,
  run_seconds     REAL,
  vehicle         TEXT,
  operator        TEXT,
  note            TEXT,
  amends          INTEGER REFERENCES calibration_record (id),
  amend_reason    TEXT,
  CHECK ((amends IS NULL) = (amend_reason IS NULL))
);
CREATE INDEX record_time ON calibration_record (time_utc_ms);
CREATE INDEX record_port ON calibration_record (port, time_utc_ms);
CREATE INDEX record_vehicle ON calibration_record (vehicle, time_utc_ms);
CREATE INDEX record_adapter_serial ON calibration_record (usb_serial, time_utc_ms);
CREATE INDEX record_adapter_model ON calibration_record (usb_vendor, usb_product, time_utc_ms);
CREATE INDEX record_amends ON calibration_record (amends);
CREATE TRIGGER record_never_changed BEFORE UPDATE ON calibration_record
BEGIN SELECT RAISE(ABORT, 'calibration records are never changed: add an amendment'); END;
CREATE TRIGGER record_never_removed BEFORE DELETE ON calibration_record
BEGIN SELECT RAISE(ABORT, 'calibration records are never removed'); END;
)sql",
};

// In the order of TCalibrationRecord, the insert's and the query's alike.
constexpr const char* InsertColumns =
    "time_utc_ms, utc_offset_min, program, program_version, computer, user_login, port, "
    "usb_vendor, usb_product, usb_serial, request, metres, pulses_per_km, outcome, "
    "refusal_reason, figure_before, figure_after, pulses_counted, run_seconds, vehicle, "
    "operator, note, amends, amend_reason";
constexpr int InsertColumnCount = 24;

// SQLite's words for the last failure, and the system's where SQLite kept the error number of
// a system call that failed under it ("unable to open database file" says little on its own).
std::string ErrorText(sqlite3* db) {
  std::string text = sqlite3_errmsg(db);
#ifndef _WIN32
  if (int error = sqlite3_system_errno(db); error != 0) {
    text += " (";
    text += std::system_category().message(error);
    text += ")";
  }
#endif
  return text;
}

// The kind of SQLite's last failure, from its code and the system call's error under it.
TJournalFault FaultOf(sqlite3* db) {
  switch (sqlite3_extended_errcode(db) & 0xff) {
    case SQLITE_FULL:
      return TJournalFault::DiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return TJournalFault::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return TJournalFault::Damaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return TJournalFault::NoPermission;
    default:
      break;
  }
  const int error = sqlite3_system_errno(db);
#ifdef _WIN32
  // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL; ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT
  if (error == 39 || error == 112) return TJournalFault::DiskFull;
  if (error == 5 || error == 19) return TJournalFault::NoPermission;
#else
  // A file grown past the size this process may write is as full as a disk, to the writer.
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) return TJournalFault::DiskFull;
  if (error == EACCES || error == EPERM || error == EROFS) return TJournalFault::NoPermission;
#endif
  return TJournalFault::Other;
}

TJournalFault FaultOf(const std::error_code& ec) {
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system)
    return TJournalFault::NoPermission;
  if (ec == std::errc::no_space_on_device) return TJournalFault::DiskFull;
  return TJournalFault::NoFolder;
}

class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& sql) : Db(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &Stmt, nullptr) != SQLITE_OK) Fail();
  }
  ~TStatement() { sqlite3_finalize(Stmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void Bind(int i, const std::string& text) {
    if (text.empty())
      sqlite3_bind_null(Stmt, i);
    else
      sqlite3_bind_text(Stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, const char* text) { Bind(i, std::string(text)); }
  template <class T>
  void Bind(int i, const std::optional<T>& value) {
    if (!value)
      sqlite3_bind_null(Stmt, i);
    else if constexpr (std::is_floating_point_v<T>)
      sqlite3_bind_double(Stmt, i, *value);
    else
      sqlite3_bind_int64(Stmt, i, *value);
  }
  void Bind(int i, int64_t value) { sqlite3_bind_int64(Stmt, i, value); }

  // True while a row is there to read.
  bool Step() {
    int rc = sqlite3_step(Stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }

  int64_t Int(int i) const { return sqlite3_column_int64(Stmt, i); }
  std::string Text(int i) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, i));
    return text != nullptr ? std::string(text, sqlite3_column_bytes(Stmt, i)) : std::string();
  }
  template <class T>
  std::optional<T> Maybe(int i) const {
    if (sqlite3_column_type(Stmt, i) == SQLITE_NULL) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
      return sqlite3_column_double(Stmt, i);
    else
      return static_cast<T>(sqlite3_column_int64(Stmt, i));
  }

 private:
  [[noreturn]] void Fail() { throw EJournalError(ErrorText(Db), FaultOf(Db)); }
  sqlite3* Db;
  sqlite3_stmt* Stmt = nullptr;
};

void BindRecord(TStatement& s, const TCalibrationRecord& r) {
  int i = 0;
  s.Bind(++i, r.TimeUtcMs);
  s.Bind(++i, static_cast<int64_t>(r.UtcOffsetMinutes));
  s.Bind(++i, r.Program);
  s.Bind(++i, r.Version);
  s.Bind(++i, r.Computer);
  s.Bind(++i, r.User);
  s.Bind(++i, r.Port);
  s.Bind(++i, r.UsbVendor);
  s.Bind(++i, r.UsbProduct);
  s.Bind(++i, r.UsbSerial);
  s.Bind(++i, RequestWord(r.Request));
  s.Bind(++i, r.Metres);
  s.Bind(++i, r.PulsesPerKm);
  s.Bind(++i, OutcomeWord(r.Outcome));
  s.Bind(++i, r.RefusalReason);
  s.Bind(++i, r.FigureBefore);
  s.Bind(++i, r.FigureAfter);
  s.Bind(++i, r.PulsesCounted);
  s.Bind(++i, r.RunSeconds);
  s.Bind(++i, r.Vehicle);
  s.Bind(++i, r.Operator);
  s.Bind(++i, r.Note);
  s.Bind(++i, r.Amends);
  s.Bind(++i, r.AmendReason);
}

// A row of "id, " InsertColumns.
TCalibrationRecord ReadRecord(const TStatement& s) {
  TCalibrationRecord r;
  int i = 0;
  r.Id = s.Int(i++);
  r.TimeUtcMs = s.Int(i++);
  r.UtcOffsetMinutes = static_cast<int>(s.Int(i++));
  r.Program = s.Text(i++);
  r.Version = s.Text(i++);
  r.Computer = s.Text(i++);
  r.User = s.Text(i++);
  r.Port = s.Text(i++);
  r.UsbVendor = s.Text(i++);
  r.UsbProduct = s.Text(i++);
  r.UsbSerial = s.Text(i++);
  // The CHECK constraints keep any other word out of the file.
  r.Request = RequestFromWord(s.Text(i++)).value_or(TRequestKind::Start);
  r.Metres = s.Maybe<int>(i++);
  r.PulsesPerKm = s.Maybe<int>(i++);
  r.Outcome = OutcomeFromWord(s.Text(i++)).value_or(TOutcome::NoAnswer);
  r.RefusalReason = s.Text(i++);
  r.FigureBefore = s.Maybe<int>(i++);
  r.FigureAfter = s.Maybe<int>(i++);
  r.PulsesCounted = s.Maybe<int>(i++);
  r.RunSeconds = s.Maybe<double>(i++);
  r.Vehicle = s.Text(i++);
  r.Operator = s.Text(i++);
  r.Note = s.Text(i++);
  r.Amends = s.Maybe<int64_t>(i++);
  r.AmendReason = s.Text(i++);
  return r;
}

std::string SelectRecords() {
  return std::string("SELECT id, ") + InsertColumns + " FROM calibration_record";
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

struct TJournal::TDb {
  sqlite3* Handle = nullptr;
  std::string File;

  ~TDb() { sqlite3_close_v2(Handle); }

  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(Handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      sqlite3_free(message);
      throw EJournalError(ErrorText(Handle), FaultOf(Handle));
    }
  }

  int64_t Pragma(const char* sql) {
    TStatement s(Handle, sql);
    return s.Step() ? s.Int(0) : 0;
  }

  // What the file is, read before anything is written to it: false for a database with nothing
  // in it yet (a new file), true for a journal this program can write; otherwise the reason it
  // is left alone.
  bool IsJournal() {
    // One statement, so one snapshot: read apart, the three could straddle another program's
    // making of the file and look like no journal at all.
    TStatement s(Handle,
                 "SELECT (SELECT application_id FROM pragma_application_id), "
                 "(SELECT user_version FROM pragma_user_version), "
                 "(SELECT count(*) FROM sqlite_schema)");
    s.Step();
    int64_t app = s.Int(0);
    int64_t version = s.Int(1);
    bool empty = s.Int(2) == 0;
    if (app == 0 && version == 0 && empty) return false;
    if (app != ApplicationId)
      throw EJournalError(
          "it is another program's database, not a calibration journal; it is "
          "left as it is",
          TJournalFault::NotAJournal);
    if (version > JournalSchemaVersion())
      throw EJournalError("it is a calibration journal of schema version " +
                              std::to_string(version) + ", newer than this program's (" +
                              std::to_string(JournalSchemaVersion()) +
                              "); it is left as it is for the newer program that wrote it",
                          TJournalFault::NewerSchema);
    return true;
  }

  // Brings the schema up to this program's, in one transaction so that of several programs
  // opening a new file at once exactly one makes it.
  void Migrate() {
    Exec("BEGIN IMMEDIATE");
    try {
      IsJournal();
      for (int64_t v = Pragma("PRAGMA user_version"); v < JournalSchemaVersion(); ++v)
        Exec(Migrations[v]);
      Exec(("PRAGMA application_id = " + std::to_string(ApplicationId)).c_str());
      Exec(("PRAGMA user_version = " + std::to_string(JournalSchemaVersion())).c_str());
      Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(Handle, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
};

int JournalSchemaVersion() { return static_cast<int>(Migrations.size()); }

std::string DefaultJournalPath() {
  if (auto path = Environment("VESTREL_RECORDS")) return *path;
#ifdef _WIN32
  if (auto local = Environment("LOCALAPPDATA")) return *local + "\\Vestrel\\records.sqlite";
  if (auto profile = Environment("USERPROFILE"))
    return *profile + "\\AppData\\Local\\Vestrel\\records.sqlite";
#else
  // A relative XDG_DATA_HOME is to be ignored, as every program reading it does.
  auto data = Environment("XDG_DATA_HOME");
  if (data && data->front() == '/') return *data + "/vestrel/records.sqlite";
  if (auto home = Environment("HOME")) return *home + "/.local/share/vestrel/records.sqlite";
#endif
  return "";
}

bool RecordingTurnedOff(std::string* unclear) {
  if (unclear != nullptr) unclear->clear();
  const std::optional<std::string> value = Environment("VESTREL_NO_RECORD");
  if (!value) return false;
  std::string word = *value;
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* yes : {"1", "true", "yes", "on"})
    if (word == yes) return true;
  // "0" or "no" may mean "no record" as well as "not turned off": records stay on, and a
  // program that can refuse the value does.
  if (unclear != nullptr) *unclear = *value;
  return false;
}

std::string JournalPath(const std::string& explicitPath) {
  return explicitPath.empty() ? DefaultJournalPath() : explicitPath;
}

TJournal::TJournal(std::string path, std::string program, std::string version)
    : File(std::move(path)), Program(std::move(program)), Version(std::move(version)) {}

TJournal::~TJournal() = default;

namespace {

// An open that failed, in the one wording both ways of opening use; SQLite may give no handle.
EJournalError OpenFailure(const std::string& file, sqlite3* handle, int rc) {
  return EJournalError("could not open the calibration journal " + Quoted(file) + ": " +
                           (handle != nullptr ? ErrorText(handle) : sqlite3_errstr(rc)),
                       handle != nullptr ? FaultOf(handle) : TJournalFault::Other);
}

}  // namespace

// Each failure keeps no state behind: the next record tries the whole way again, so a folder
// made writable or a disk freed in the meantime is used.
TJournal::TDb& TJournal::Writable() {
  if (Db && DbWritable) return *Db;
  Db.reset();
  if (File.empty())
    throw EJournalError("there is no place for the calibration journal: no home folder is set",
                        TJournalFault::NoPlace);
  fs::path path = PathFromUtf8(File);
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      throw EJournalError("could not make the folder of the calibration journal " + Quoted(File) +
                              ": " + ec.message(),
                          FaultOf(ec));
  }
  // A file another program is making or turning to WAL at the same moment can answer "locked"
  // without the busy timeout having a say (seen under wine): the opening is tried again until
  // that timeout has passed.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
  for (;;) {
    auto db = std::make_unique<TDb>();
    db->File = File;
    int rc = sqlite3_open_v2(File.c_str(), &db->Handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    if (rc != SQLITE_OK) throw OpenFailure(File, db->Handle, rc);
    try {
      sqlite3_busy_timeout(db->Handle, BusyTimeoutMs);
      // Checked before WAL is set, which would rewrite the header of a file not to be touched.
      db->IsJournal();
      db->Exec("PRAGMA journal_mode = WAL");
      db->Exec("PRAGMA synchronous = FULL");
      db->Exec("PRAGMA foreign_keys = ON");
      if (db->Pragma("PRAGMA user_version") < JournalSchemaVersion()) db->Migrate();
    } catch (const EJournalError& e) {
      if ((sqlite3_errcode(db->Handle) & 0xff) == SQLITE_BUSY &&
          std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      throw EJournalError("could not open the calibration journal " + Quoted(File) + ": ", e);
    }
    Db = std::move(db);
    DbWritable = true;
    return *Db;
  }
}

// Nothing (no file yet, or a database with nothing in it) reads as no records.
TJournal::TDb* TJournal::Readable() {
  if (Db) return Db.get();
  std::error_code ec;
  if (File.empty() || !fs::exists(PathFromUtf8(File), ec)) return nullptr;
  auto db = std::make_unique<TDb>();
  db->File = File;
  int rc = sqlite3_open_v2(File.c_str(), &db->Handle, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) throw OpenFailure(File, db->Handle, rc);
  sqlite3_busy_timeout(db->Handle, BusyTimeoutMs);
  try {
    if (!db->IsJournal()) return nullptr;
  } catch (const EJournalError& e) {
    throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
  }
  Db = std::move(db);
  DbWritable = false;
  return Db.get();
}

TRecordResult TJournal::Insert(TDb& db, TCalibrationRecord& r) {
  std::string placeholders = "?";
  for (int i = 1; i < InsertColumnCount; ++i) placeholders += ", ?";
  TStatement s(db.Handle, std::string("INSERT INTO calibration_record (") + InsertColumns +
                              ") VALUES (" + placeholders + ")");
  BindRecord(s, r);
  s.Step();
  r.Id = sqlite3_last_insert_rowid(db.Handle);
  return {true, r.Id, "", TJournalFault::Other};
}

namespace {

void Stamp(TCalibrationRecord& r, const std::string& program, const std::string& version) {
  if (r.TimeUtcMs == 0) {
    r.TimeUtcMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    r.UtcOffsetMinutes = LocalUtcOffsetMinutes(r.TimeUtcMs);
  }
  if (r.Program.empty()) r.Program = program;
  if (r.Version.empty()) r.Version = version;
  if (r.Computer.empty()) r.Computer = ComputerName();
  if (r.User.empty()) r.User = UserLogin();
}

// Whoever just wants the record kept gets a reason, never an exception.
template <class F>
TRecordResult NotThrowing(F&& f) noexcept {
  try {
    return f();
  } catch (const EJournalError& e) {
    return {false, 0, e.what(), e.Fault()};
  } catch (const std::exception& e) {
    return {false, 0, e.what(), TJournalFault::Other};
  } catch (...) {
    return {false, 0, "the calibration journal failed for an unknown reason", TJournalFault::Other};
  }
}

}  // namespace

TRecordResult TJournal::Record(TCalibrationRecord record) noexcept {
  return NotThrowing([&] {
    record.Id = 0;
    Stamp(record, Program, Version);
    TDb& db = Writable();  // its failures name the file already
    try {
      return Insert(db, record);
    } catch (const EJournalError& e) {
      throw EJournalError("could not write the calibration record to " + Quoted(File) + ": ", e);
    }
  });
}

TRecordResult TJournal::Amend(int64_t id, const TAmendment& amendment) noexcept {
  return NotThrowing([&] {
    if (amendment.Reason.empty()) throw EJournalError("an amendment needs a reason");
    TDb& db = Writable();
    // The original read and its amendment added in one transaction, so that the amendment
    // copies the record as it stands in the file.
    db.Exec("BEGIN IMMEDIATE");
    try {
      TStatement s(db.Handle, SelectRecords() + " WHERE id = ?");
      s.Bind(1, id);
      if (!s.Step()) throw EJournalError("there is no calibration record " + std::to_string(id));
      TCalibrationRecord r = ReadRecord(s);
      r.Id = 0;
      r.TimeUtcMs = 0;
      r.Program.clear();
      r.Version.clear();
      r.Computer.clear();
      r.User.clear();
      if (amendment.Vehicle) r.Vehicle = *amendment.Vehicle;
      if (amendment.Operator) r.Operator = *amendment.Operator;
      if (amendment.Note) r.Note = *amendment.Note;
      r.Amends = id;
      r.AmendReason = amendment.Reason;
      Stamp(r, Program, Version);
      TRecordResult result = Insert(db, r);
      db.Exec("COMMIT");
      return result;
    } catch (...) {
      sqlite3_exec(db.Handle, "ROLLBACK", nullptr, nullptr, nullptr);
      try {
        throw;
      } catch (const EJournalError& e) {
        throw EJournalError("could not amend calibration record " + std::to_string(id) + " in " +
                                Quoted(File) + ": ",
                            e);
      }
    }
  });
}

void TJournal::ForEach(const TRecordFilter& f,
                       const std::function<void(const TCalibrationRecord&)>& each) {
  TDb* db = Readable();
  if (db == nullptr) return;
  // The conditions the indexes serve, each one only when asked for.
  std::string sql = SelectRecords() + " WHERE 1";
  std::string vendor, product;
  if (f.SinceUtcMs) sql += " AND time_utc_ms >= ?";
  if (f.UntilUtcMs) sql += " AND time_utc_ms < ?";
  if (!f.Port.empty()) sql += " AND port = ?";
  if (!f.Vehicle.empty()) sql += " AND vehicle = ?";
  auto colon = f.Adapter.find(':');
  bool model = colon != std::string::npos && f.Adapter.find(':', colon + 1) == std::string::npos;
  if (!f.Adapter.empty()) {
    if (model) {
      vendor = f.Adapter.substr(0, colon);
      product = f.Adapter.substr(colon + 1);
      sql += " AND usb_vendor = ? AND usb_product = ?";
    } else {
      sql += " AND usb_serial = ?";
    }
  }
  sql += " ORDER BY time_utc_ms DESC, id DESC";
  try {
    TStatement s(db->Handle, sql);
    int i = 0;
    if (f.SinceUtcMs) s.Bind(++i, *f.SinceUtcMs);
    if (f.UntilUtcMs) s.Bind(++i, *f.UntilUtcMs);
    if (!f.Port.empty()) s.Bind(++i, f.Port);
    if (!f.Vehicle.empty()) s.Bind(++i, f.Vehicle);
    if (!f.Adapter.empty()) {
      if (model) {
        s.Bind(++i, vendor);
        s.Bind(++i, product);
      } else {
        s.Bind(++i, f.Adapter);
      }
    }
    while (s.Step()) each(ReadRecord(s));
  } catch (const EJournalError& e) {
    throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
  }
}

std::vector<TCalibrationRecord> TJournal::Read(const TRecordFilter& filter) {
  std::vector<TCalibrationRecord> records;
  ForEach(filter, [&](const TCalibrationRecord& r) { records.push_back(r); });
  return records;
}

std::optional<TCalibrationRecord> TJournal::Find(int64_t id) {
  TDb* db = Readable();
  if (db == nullptr) return std::nullopt;
  try {
    TStatement s(db->Handle, SelectRecords() + " WHERE id = ?");
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return ReadRecord(s);
  } catch (const EJournalError& e) {
    throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
  }
}
