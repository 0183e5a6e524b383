#include "Journal.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "Digest.h"
#include "Fields.h"
#include "Host.h"
#include "Sha256.h"
#include "Sqlite.h"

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
constexpr std::array<const char*, 5> Migrations{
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
    // 2: a record written over another (INSERT OR REPLACE) refused. SQLite removes the row a
    // REPLACE displaces without running its delete triggers unless recursive_triggers is on,
    // which is each connection's own choice, so the insert itself is refused. The id given to
    // a record SQLite numbers itself reads as -1 here: only an id asked for can displace one.
    R"sql(
CREATE TRIGGER record_never_replaced BEFORE INSERT ON calibration_record
WHEN NEW.id > 0 AND EXISTS (SELECT 1 FROM calibration_record WHERE id = NEW.id)
BEGIN SELECT RAISE(ABORT, 'calibration records are never replaced: add an amendment'); END;
)sql",
    // 3: the outbox. The journal's station identity, a random UUID made once with the step
    // (so a journal written before gets one at its next write), which with a record's id is
    // the record's identity on the workshop's server; a row per record, added by the same
    // statement that adds the record, saying whether it was sent and what the server said;
    // the last contact with the server, so that a program that failed to reach it lets the
    // next one skip the try for a while. Kept apart from the records, which never change;
    // each statement may find its work done (a file whose version was set back by hand).
    R"sql(
CREATE TABLE IF NOT EXISTS station_identity (
  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  uuid      TEXT NOT NULL
);
INSERT OR IGNORE INTO station_identity (singleton, uuid)
SELECT 1, lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||
                substr(hex(randomblob(2)), 2) || '-' ||
                substr('89ab', 1 + (random() & 3), 1) || substr(hex(randomblob(2)), 2) || '-' ||
                hex(randomblob(6)));
CREATE TABLE IF NOT EXISTS outbox (
  record        INTEGER PRIMARY KEY REFERENCES calibration_record (id),
  sent_at_ms    INTEGER,
  sent_digest   TEXT,
  problem       TEXT,
  server_digest TEXT
);
INSERT OR IGNORE INTO outbox (record) SELECT id FROM calibration_record;
CREATE INDEX IF NOT EXISTS outbox_waiting ON outbox (record) WHERE sent_at_ms IS NULL AND problem IS NULL;
CREATE TRIGGER IF NOT EXISTS record_to_send AFTER INSERT ON calibration_record
BEGIN INSERT INTO outbox (record) VALUES (NEW.id); END;
CREATE TABLE IF NOT EXISTS server_contact (
  singleton       INTEGER PRIMARY KEY CHECK (singleton = 1),
  last_contact_ms INTEGER,
  failed_at_ms    INTEGER,
  failure         TEXT
);
INSERT OR IGNORE INTO server_contact (singleton) VALUES (1);
)sql",
    // 4: limits' verdict: how each accepted finish and forced figure stood against the
    // workshop's limits, and which limits those were.
    R"sql(
ALTER TABLE calibration_record ADD COLUMN verdict TEXT
  CHECK (verdict IN ('pass', 'fail', 'not_judged'));
ALTER TABLE calibration_record ADD COLUMN verdict_checks TEXT;
ALTER TABLE calibration_record ADD COLUMN limits_profile TEXT;
ALTER TABLE calibration_record ADD COLUMN limits_digest TEXT;
)sql",
    // 5: where and by whom: the station and the workshop in force when the record was written;
    // and the chain: each record's digest, of its fields and the digest of the one before it.
    R"sql(
ALTER TABLE calibration_record ADD COLUMN station TEXT;
ALTER TABLE calibration_record ADD COLUMN workshop_name TEXT;
ALTER TABLE calibration_record ADD COLUMN workshop_address TEXT;
ALTER TABLE calibration_record ADD COLUMN workshop_document TEXT;
ALTER TABLE calibration_record ADD COLUMN workshop_responsible TEXT;
ALTER TABLE calibration_record ADD COLUMN previous_digest TEXT;
ALTER TABLE calibration_record ADD COLUMN digest TEXT;
)sql",
};

// The fields the journal keeps, each by its column.
template <class F>
void EachColumn(F&& f) {
  for (const TRecordField& field : RecordFieldTable())
    if (field.Column != nullptr) f(field);
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// "INSERT INTO calibration_record (id, time_utc_ms, ...) VALUES (:id, :time_utc_ms, ...)":
// every kept column, each value bound under its column's name. The id too: the record's digest
// covers it, so it is known before the record is written.
std::string InsertSql() {
  std::vector<std::string> columns, values;
  EachColumn([&](const TRecordField& f) {
    columns.push_back(f.Column);
    values.push_back(std::string(":") + f.Column);
  });
  return "INSERT INTO calibration_record (" + Joined(columns) + ") VALUES (" + Joined(values) + ")";
}

// Every column the file has, each read by its name: a journal of an older schema, read where it
// may not be brought up (a read-only copy), leaves the fields it has no column for unknown.
std::string SelectRecords() { return "SELECT * FROM calibration_record"; }

// A member's value bound as the journal keeps it: an unknown text or number as NULL, a request
// or an outcome as its word.
class TBinder {
 public:
  TBinder(TStatement& s, const char* name) : S(s), Name(name) {}
  void operator()(int64_t v) const { S.Bind(Name, v); }
  void operator()(int v) const { S.Bind(Name, static_cast<int64_t>(v)); }
  void operator()(const std::string& v) const {
    if (v.empty())
      S.BindNull(Name);
    else
      S.Bind(Name, std::string_view(v));
  }
  template <class T>
  void operator()(const std::optional<T>& v) const {
    if (!v)
      S.BindNull(Name);
    else if constexpr (std::is_floating_point_v<T>)
      S.Bind(Name, static_cast<double>(*v));
    else
      S.Bind(Name, static_cast<int64_t>(*v));
  }
  void operator()(TRequestKind v) const { S.Bind(Name, std::string_view(RequestWord(v))); }
  void operator()(TOutcome v) const { S.Bind(Name, std::string_view(OutcomeWord(v))); }

 private:
  TStatement& S;
  const char* Name;
};

void BindRecord(TStatement& s, const TCalibrationRecord& r) {
  EachColumn([&](const TRecordField& f) {
    const std::string name = std::string(":") + f.Column;
    std::visit(
        [&](auto member) {
          if constexpr (!std::is_same_v<decltype(member), std::monostate>)
            TBinder(s, name.c_str())(r.*member);
        },
        f.Member);
  });
}

// A statement's rows read back into records, each kept field from the result column of its
// name, found once for all the rows.
class TRecordReader {
 public:
  explicit TRecordReader(const TStatement& s) : S(s) {
    EachColumn([&](const TRecordField& f) {
      if (int column = s.Column(f.Column); column >= 0) At.emplace_back(&f, column);
    });
  }

  TCalibrationRecord Read() const {
    TCalibrationRecord r;
    for (const auto& [field, column] : At)
      std::visit([&, c = column](auto member) { Set(r, member, c); }, field->Member);
    return r;
  }

 private:
  void Set(TCalibrationRecord&, std::monostate, int) const {}
  void Set(TCalibrationRecord& r, int64_t TCalibrationRecord::*m, int c) const { r.*m = S.Int(c); }
  void Set(TCalibrationRecord& r, int TCalibrationRecord::*m, int c) const {
    r.*m = static_cast<int>(S.Int(c));
  }
  void Set(TCalibrationRecord& r, std::string TCalibrationRecord::*m, int c) const {
    r.*m = S.Text(c);
  }
  template <class T>
  void Set(TCalibrationRecord& r, std::optional<T> TCalibrationRecord::*m, int c) const {
    if (S.IsNull(c))
      r.*m = std::nullopt;
    else if constexpr (std::is_floating_point_v<T>)
      r.*m = S.Real(c);
    else
      r.*m = static_cast<T>(S.Int(c));
  }
  // The CHECK constraints keep any other word out of the file.
  void Set(TCalibrationRecord& r, TRequestKind TCalibrationRecord::*m, int c) const {
    r.*m = RequestFromWord(S.Text(c)).value_or(TRequestKind::Start);
  }
  void Set(TCalibrationRecord& r, TOutcome TCalibrationRecord::*m, int c) const {
    r.*m = OutcomeFromWord(S.Text(c)).value_or(TOutcome::NoAnswer);
  }

  const TStatement& S;
  std::vector<std::pair<const TRecordField*, int>> At;
};

// A filter's condition, and its value bound under the name the condition gives it.
struct TCondition {
  const char* Sql;
  const char* Name;
  std::optional<int64_t> Number;  // else Text
  std::string Text;

  void Bind(TStatement& s) const {
    if (Number)
      s.Bind(Name, *Number);
    else
      s.Bind(Name, std::string_view(Text));
  }
};

// The conditions the indexes serve, each one only when asked for: a condition that is always
// there and lets a missing value through would keep SQLite from its index.
std::vector<TCondition> Conditions(const TRecordFilter& f) {
  std::vector<TCondition> c;
  auto number = [&](const char* sql, const char* name, int64_t v) {
    c.push_back({sql, name, v, {}});
  };
  auto text = [&](const char* sql, const char* name, std::string v) {
    c.push_back({sql, name, std::nullopt, std::move(v)});
  };
  if (f.SinceUtcMs) number("time_utc_ms >= :since", ":since", *f.SinceUtcMs);
  if (f.UntilUtcMs) number("time_utc_ms < :until", ":until", *f.UntilUtcMs);
  if (!f.Port.empty()) text("port = :port", ":port", f.Port);
  if (!f.Vehicle.empty()) text("vehicle = :vehicle", ":vehicle", f.Vehicle);
  // "VID:PID" names a model of adapter; anything else (a serial number may hold colons, just
  // not exactly one) names one adapter.
  const auto colon = f.Adapter.find(':');
  if (colon != std::string::npos && f.Adapter.find(':', colon + 1) == std::string::npos) {
    text("usb_vendor = :vendor", ":vendor", f.Adapter.substr(0, colon));
    text("usb_product = :product", ":product", f.Adapter.substr(colon + 1));
  } else if (!f.Adapter.empty()) {
    text("usb_serial = :serial", ":serial", f.Adapter);
  }
  return c;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The folder a file name names, in UTF-8 as the name is; empty when it names none.
std::string FolderOf(const std::string& file) {
#ifdef _WIN32
  const auto at = file.find_last_of("/\\");
#else
  const auto at = file.find_last_of('/');
#endif
  if (at == std::string::npos) return "";
  return file.substr(0, at == 0 ? 1 : at);
}

// Whether a record passes the filter, as the conditions above let it through in SQL: for the
// calibrations whose corrections moved them into a filter or out of it.
bool Matches(const TRecordFilter& f, const TCalibrationRecord& r) {
  if (f.SinceUtcMs && r.TimeUtcMs < *f.SinceUtcMs) return false;
  if (f.UntilUtcMs && r.TimeUtcMs >= *f.UntilUtcMs) return false;
  if (!f.Port.empty() && r.Port != f.Port) return false;
  if (!f.Vehicle.empty() && r.Vehicle != f.Vehicle) return false;
  const auto colon = f.Adapter.find(':');
  if (colon != std::string::npos && f.Adapter.find(':', colon + 1) == std::string::npos)
    return r.UsbVendor == f.Adapter.substr(0, colon) && r.UsbProduct == f.Adapter.substr(colon + 1);
  return f.Adapter.empty() || r.UsbSerial == f.Adapter;
}

std::optional<TCalibrationRecord> RecordIn(sqlite3* db, int64_t id) {
  TStatement s(db, SelectRecords() + " WHERE id = :id");
  s.Bind(":id", id);
  if (!s.Step()) return std::nullopt;
  return TRecordReader(s).Read();
}

// Every correction in the file, by the calibration it corrects: an amendment of an amendment
// (which the first release wrote) is the correction of the record the first one corrects.
std::unordered_map<int64_t, std::vector<TCalibrationRecord>> CorrectionsIn(sqlite3* db) {
  std::vector<TCalibrationRecord> all;
  {
    // Through the index of amends (ids are positive), which few records are in; Corrected puts
    // each calibration's corrections in order.
    TStatement s(db, SelectRecords() + " WHERE amends > 0");
    const TRecordReader reader(s);
    while (s.Step()) all.push_back(reader.Read());
  }
  std::unordered_map<int64_t, int64_t> corrects;
  for (const TCalibrationRecord& r : all) corrects[r.Id] = *r.Amends;
  std::unordered_map<int64_t, std::vector<TCalibrationRecord>> by;
  for (TCalibrationRecord& r : all) {
    int64_t root = *r.Amends;
    for (size_t hops = 0; hops <= all.size(); ++hops) {
      const auto up = corrects.find(root);
      if (up == corrects.end()) break;
      root = up->second;
    }
    by[root].push_back(std::move(r));
  }
  return by;
}

// The calibration a record belongs to: its own, or the one it corrects.
std::optional<TCalibration> CalibrationIn(sqlite3* db, int64_t id) {
  std::optional<TCalibrationRecord> r = RecordIn(db, id);
  for (int hops = 0; r && r->Amends && hops < 1000; ++hops) r = RecordIn(db, *r->Amends);
  if (!r || r->Amends) return std::nullopt;
  auto corrections = CorrectionsIn(db);
  const auto mine = corrections.find(r->Id);
  return Corrected(std::move(*r), mine == corrections.end() ? std::vector<TCalibrationRecord>{}
                                                            : std::move(mine->second));
}

}  // namespace

struct TJournal::TDb {
  TSqlite Sql;

  TDb(const std::string& file, int flags) : Sql(file, flags) {
    sqlite3_busy_timeout(Sql.Handle(), BusyTimeoutMs);
  }

  // What the file is, read before anything is written to it: false for a database with nothing
  // in it yet (a new file), true for a journal this program can write; otherwise the reason it
  // is left alone.
  bool IsJournal() {
    // One statement, so one snapshot: read apart, the three could straddle another program's
    // making of the file and look like no journal at all.
    TStatement s(Sql.Handle(),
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
    TTransaction t(Sql);
    IsJournal();
    for (int64_t v = Sql.Number("PRAGMA user_version"); v < JournalSchemaVersion(); ++v)
      Sql.Exec(Migrations[v]);
    Sql.Exec("PRAGMA application_id = " + std::to_string(ApplicationId));
    Sql.Exec("PRAGMA user_version = " + std::to_string(JournalSchemaVersion()));
    t.Commit();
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

TJournal::TJournal(std::string path, std::string program, std::string version,
                   TJournalAccess access)
    : File(std::move(path)),
      Program(std::move(program)),
      Version(std::move(version)),
      Access(access) {}

TJournal TJournal::Reader(std::string path) {
  return TJournal(std::move(path), "", "", TJournalAccess::ReadOnly);
}

TJournal::~TJournal() = default;

// Each failure keeps no state behind: the next record tries the whole way again, so a folder
// made writable or a disk freed in the meantime is used.
TJournal::TDb& TJournal::Writable() {
  if (Access == TJournalAccess::ReadOnly)
    throw EJournalError("the calibration journal " + Quoted(File) + " was opened to be read only",
                        TJournalFault::NoPermission);
  if (Db && DbWritable) return *Db;
  Db.reset();
  if (File.empty())
    throw EJournalError("there is no place for the calibration journal: no home folder is set",
                        TJournalFault::NoPlace);
  if (const std::string folder = FolderOf(File); !folder.empty()) {
    std::error_code ec;
    MakePrivateFolders(folder, ec);
    if (ec)
      throw EJournalError("could not make the folder of the calibration journal " + Quoted(File) +
                              ": " + ec.message(),
                          FileFault(ec));
  }
  // A file another program is making or turning to WAL at the same moment can answer "locked"
  // without the busy timeout having a say (seen under wine): the opening is tried again until
  // that timeout has passed.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
  MakePrivateFile(File);
  for (;;) {
    try {
      auto db = std::make_unique<TDb>(File, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      // Checked before WAL is set, which would rewrite the header of a file not to be touched.
      db->IsJournal();
      db->Sql.Exec("PRAGMA journal_mode = WAL");
      db->Sql.Exec("PRAGMA synchronous = FULL");
      db->Sql.Exec("PRAGMA foreign_keys = ON");
      if (db->Sql.Number("PRAGMA user_version") < JournalSchemaVersion()) db->Migrate();
      Db = std::move(db);
      DbWritable = true;
      return *Db;
    } catch (const EJournalError& e) {
      if (e.Fault() == TJournalFault::Busy && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      throw EJournalError("could not open the calibration journal " + Quoted(File) + ": ", e);
    }
  }
}

namespace {

// The file as SQLite's URIs name it, for the options only a URI can give.
std::string SqliteUri(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() > 1 && path[1] == ':') path = "/" + path;  // C:/... is file:///C:/...
#endif
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      constexpr char Hex[] = "0123456789abcdef";
      uri += '%';
      uri += Hex[static_cast<unsigned char>(c) >> 4];
      uri += Hex[c & 0xF];
    } else {
      uri += c;
    }
  }
  return uri;
}

}  // namespace

// A journal is kept in WAL mode, which SQLite reads only with its index file (-shm) beside it:
// a reader makes it when it is not there, which a reader that may not write to the folder
// cannot. Where the file system itself is read-only nobody can be writing to the file, so it is
// read as it stands (SQLite's immutable), unless the -wal file holds records the file does not.
std::unique_ptr<TJournal::TDb> TJournal::OpenToRead() {
  std::unique_ptr<TDb> db;
  try {
    db = std::make_unique<TDb>(File, SQLITE_OPEN_READONLY);
  } catch (const EJournalError& e) {
    throw EJournalError("could not open the calibration journal " + Quoted(File) + ": ", e);
  }
  std::optional<EJournalError> refused;
  try {
    if (!db->IsJournal()) return nullptr;
    return db;
  } catch (const EJournalError& e) {
    refused = e;
  }
  db.reset();
  std::error_code ec;
  const bool indexThere = fs::exists(PathFromUtf8(File + "-shm"), ec);
  const auto walSize = fs::file_size(PathFromUtf8(File + "-wal"), ec);
  const bool walHolds = !ec && walSize > 0;
  const bool noIndex = !indexThere && (refused->Fault() == TJournalFault::NoPermission ||
                                       refused->Fault() == TJournalFault::Other);
  const bool readOnlyMedium = noIndex && OnReadOnlyFileSystem(File);
  if (readOnlyMedium && !walHolds) {
    try {
      db = std::make_unique<TDb>(SqliteUri(File) + "?immutable=1",
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
      if (!db->IsJournal()) return nullptr;
      return db;
    } catch (const EJournalError& e) {
      throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
    }
  }
  const std::string index = Quoted(File + "-shm");
  if (readOnlyMedium)
    throw EJournalError("could not read the calibration journal " + Quoted(File) +
                            ": it is on a read-only file system with records still in " +
                            Quoted(File + "-wal") + ", which SQLite reads only where it may make " +
                            index +
                            " beside them; copy both files to a folder that can be written and "
                            "read them there",
                        TJournalFault::NoPermission);
  if (noIndex) {
    const std::string folder = FolderOf(File);
    throw EJournalError("could not read the calibration journal " + Quoted(File) +
                            ": SQLite reads a journal only where it may make " + index +
                            " beside it (or finds it there, as it is while the journal is being "
                            "written), and this user may not write to " +
                            (folder.empty() ? "the current folder" : Quoted(folder)) +
                            "; whoever may write there can read it, as can anyone from a copy "
                            "of the file",
                        TJournalFault::NoPermission);
  }
  throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", *refused);
}

// Nothing (no file yet, or a database with nothing in it) reads as no records.
TJournal::TDb* TJournal::Readable() {
  if (Db) return Db.get();
  std::error_code ec;
  if (File.empty() || !fs::exists(PathFromUtf8(File), ec)) return nullptr;
  std::unique_ptr<TDb> db = OpenToRead();
  if (!db) return nullptr;
  Db = std::move(db);
  DbWritable = false;
  return Db.get();
}

namespace {

// Where the next record goes in the chain: its id, and the digest of the last record.
struct TChainTail {
  int64_t NextId = 1;
  std::string Previous;
};

// Read inside the caller's write transaction, so that no other writer comes between the record
// read as the last and the one written after it. The id is the one SQLite would give
// (AUTOINCREMENT: past every id ever given, a record removed since included).
TChainTail TailOf(TSqlite& db) {
  TChainTail tail;
  {
    TStatement last(db.Handle(), SelectRecords() + " ORDER BY id DESC LIMIT 1");
    if (last.Step()) {
      const TCalibrationRecord before = TRecordReader(last).Read();
      tail.Previous = ChainDigest(before);
      tail.NextId = before.Id + 1;
    }
  }
  tail.NextId = std::max<int64_t>(
      tail.NextId,
      db.Number("SELECT seq FROM sqlite_sequence WHERE name = 'calibration_record'") + 1);
  return tail;
}

// The record written under the tail's id, after its last record; the tail then follows it.
TRecordResult InsertAt(TStatement& insert, TCalibrationRecord& r, TChainTail& tail) {
  r.Id = tail.NextId;
  ChainRecord(r, tail.Previous);
  insert.Reset();
  BindRecord(insert, r);
  insert.Step();
  tail.NextId = r.Id + 1;
  tail.Previous = r.Digest;
  return {true, r.Id, "", TJournalFault::Other};
}

}  // namespace

TRecordResult TJournal::Insert(TDb& db, TCalibrationRecord& r) {
  TChainTail tail = TailOf(db.Sql);
  TStatement insert(db.Sql.Handle(), InsertSql());
  return InsertAt(insert, r, tail);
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
      TTransaction t(db.Sql);
      TRecordResult result = Insert(db, record);
      t.Commit();
      return result;
    } catch (const EJournalError& e) {
      throw EJournalError("could not write the calibration record to " + Quoted(File) + ": ", e);
    }
  });
}

TRecordResult TJournal::RecordAll(std::vector<TCalibrationRecord> records) noexcept {
  return NotThrowing([&] {
    TDb& db = Writable();
    try {
      TTransaction t(db.Sql);
      TRecordResult result;
      TChainTail tail = TailOf(db.Sql);
      TStatement insert(db.Sql.Handle(), InsertSql());
      for (TCalibrationRecord& r : records) {
        r.Id = 0;
        Stamp(r, Program, Version);
        result = InsertAt(insert, r, tail);
      }
      t.Commit();
      return result;
    } catch (const EJournalError& e) {
      throw EJournalError("could not write the calibration records to " + Quoted(File) + ": ", e);
    }
  });
}

TRecordResult TJournal::Amend(int64_t id, const TAmendment& amendment) noexcept {
  return NotThrowing([&] {
    if (amendment.Reason.empty()) throw EJournalError("an amendment needs a reason");
    TDb& db = Writable();
    try {
      // The calibration read and its amendment added in one transaction, so that the amendment
      // holds the calibration as it stands in the file, its corrections so far applied.
      TTransaction t(db.Sql);
      const std::optional<TCalibration> c = CalibrationIn(db.Sql.Handle(), id);
      if (!c) throw EJournalError("there is no calibration record " + std::to_string(id));
      TCalibrationRecord r = c->Current;
      if (amendment.Vehicle) r.Vehicle = *amendment.Vehicle;
      if (amendment.Operator) r.Operator = *amendment.Operator;
      if (amendment.Note) r.Note = *amendment.Note;
      if (r == c->Current) {
        std::string why = "the amendment changes nothing: calibration record " +
                          std::to_string(c->Original.Id) + " says so already";
        if (c->Current.CorrectedBy)
          why += " (as record " + std::to_string(*c->Current.CorrectedBy) + " corrected it)";
        return TRecordResult{false, 0, why, TJournalFault::Other, true};
      }
      r.CorrectedBy.reset();
      r.Id = 0;
      r.TimeUtcMs = 0;
      r.Program.clear();
      r.Version.clear();
      r.Computer.clear();
      r.User.clear();
      r.Amends = c->Original.Id;
      r.AmendReason = amendment.Reason;
      Stamp(r, Program, Version);
      TRecordResult result = Insert(db, r);
      t.Commit();
      return result;
    } catch (const EJournalError& e) {
      throw EJournalError(
          "could not amend calibration record " + std::to_string(id) + " in " + Quoted(File) + ": ",
          e);
    }
  });
}

void TJournal::ForEach(const TRecordFilter& f,
                       const std::function<void(const TCalibrationRecord&)>& each) {
  TDb* db = Readable();
  if (db == nullptr) return;
  const std::vector<TCondition> conditions = Conditions(f);
  std::string sql = SelectRecords();
  for (size_t i = 0; i < conditions.size(); ++i)
    sql += std::string(i == 0 ? " WHERE " : " AND ") + conditions[i].Sql;
  sql += " ORDER BY time_utc_ms DESC, id DESC";
  try {
    TStatement s(db->Sql.Handle(), sql);
    for (const TCondition& c : conditions) c.Bind(s);
    const TRecordReader reader(s);
    while (s.Step()) each(reader.Read());
  } catch (const EJournalError& e) {
    throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
  }
}

TSqlite& TJournal::WritableSql() { return Writable().Sql; }

TSqlite* TJournal::ReadableSql() {
  TDb* db = Readable();
  return db == nullptr ? nullptr : &db->Sql;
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
    TStatement s(db->Sql.Handle(), SelectRecords() + " WHERE id = :id");
    s.Bind(":id", id);
    if (!s.Step()) return std::nullopt;
    return TRecordReader(s).Read();
  } catch (const EJournalError& e) {
    throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
  }
}

const char* ChainFaultWord(TChainFault fault) {
  switch (fault) {
    case TChainFault::Changed:
      return "changed";
    case TChainFault::NoDigest:
      return "no_digest";
    case TChainFault::Unlinked:
      return "unlinked";
    case TChainFault::Missing:
      return "missing";
  }
  return "?";
}

void TJournal::ForEachCurrent(const TRecordFilter& f,
                              const std::function<void(const TCalibrationRecord&)>& each) {
  TDb* db = Readable();
  if (db == nullptr) return;
  try {
    sqlite3* h = db->Sql.Handle();
    // The corrected calibrations as they stand, and those a correction moved into the filter,
    // which the query below, on the records as written, does not find.
    std::unordered_map<int64_t, TCalibrationRecord> corrected;
    std::vector<TCalibrationRecord> movedIn;
    auto corrections = CorrectionsIn(h);
    if (!corrections.empty()) {
      // The corrected ones in one reading, not one each.
      TStatement s(h, SelectRecords() +
                          " WHERE id IN (SELECT amends FROM calibration_record WHERE amends > 0)"
                          " AND amends IS NULL");
      const TRecordReader reader(s);
      while (s.Step()) {
        TCalibrationRecord original = reader.Read();
        const auto mine = corrections.find(original.Id);
        if (mine == corrections.end()) continue;
        const bool wasIn = Matches(f, original);
        const int64_t id = original.Id;
        TCalibrationRecord now = Corrected(std::move(original), std::move(mine->second)).Current;
        if (!wasIn && Matches(f, now)) movedIn.push_back(now);
        corrected.emplace(id, std::move(now));
      }
    }
    const auto newer = [](const TCalibrationRecord& a, const TCalibrationRecord& b) {
      return a.TimeUtcMs != b.TimeUtcMs ? a.TimeUtcMs > b.TimeUtcMs : a.Id > b.Id;
    };
    std::sort(movedIn.begin(), movedIn.end(), newer);
    auto next = movedIn.begin();

    const std::vector<TCondition> conditions = Conditions(f);
    // Not through the index of amends, which almost every record would pass: the one of the
    // filter, or of the time, gives them in the order listed.
    std::string sql = SelectRecords() + " WHERE +amends IS NULL";
    for (const TCondition& c : conditions) sql += std::string(" AND ") + c.Sql;
    sql += " ORDER BY time_utc_ms DESC, id DESC";
    TStatement s(h, sql);
    for (const TCondition& c : conditions) c.Bind(s);
    const TRecordReader reader(s);
    while (s.Step()) {
      TCalibrationRecord r = reader.Read();
      for (; next != movedIn.end() && newer(*next, r); ++next) each(*next);
      if (const auto it = corrected.find(r.Id); it != corrected.end()) {
        if (Matches(f, it->second)) each(it->second);
      } else {
        each(r);
      }
    }
    for (; next != movedIn.end(); ++next) each(*next);
  } catch (const EJournalError& e) {
    throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
  }
}

std::vector<TCalibrationRecord> TJournal::ReadCurrent(const TRecordFilter& filter) {
  std::vector<TCalibrationRecord> records;
  ForEachCurrent(filter, [&](const TCalibrationRecord& r) { records.push_back(r); });
  return records;
}

std::optional<TCalibration> TJournal::Calibration(int64_t id) {
  TDb* db = Readable();
  if (db == nullptr) return std::nullopt;
  try {
    return CalibrationIn(db->Sql.Handle(), id);
  } catch (const EJournalError& e) {
    throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
  }
}

namespace {

// Enough of a digest to tell two apart in a message.
std::string Short(const std::string& digest) {
  return digest.empty() ? "none" : digest.substr(0, 16) + "...";
}

// Why r breaks the chain after `before` (the record before it now; none for the first), or
// nothing. `chained`: a record before it has a digest. `linkOnly`: only whether r follows
// `before`, for the record after those checked.
std::optional<TChainBreak> Broken(const TCalibrationRecord& r,
                                  const std::optional<TCalibrationRecord>& before, bool chained,
                                  bool linkOnly) {
  const std::string id = "record " + std::to_string(r.Id);
  if (r.Digest.empty()) {
    if (!chained) return std::nullopt;
    return TChainBreak{r.Id, TChainFault::NoDigest,
                       id + " has no digest, though the records before it have one: another "
                            "program put it into the journal, or removed its digest"};
  }
  if (!linkOnly && Sha256Hex(DigestInput(r, ChainDigestForm)) != r.Digest)
    return TChainBreak{
        r.Id, TChainFault::Changed,
        id + " does not match the digest written with it: it was changed after it was written"};
  const std::string expected = before ? ChainDigest(*before) : "";
  if (r.PreviousDigest != expected) {
    if (!before)
      return TChainBreak{r.Id, TChainFault::Unlinked,
                         id + " was written after another record, and none is before it now: "
                              "the records before it were removed"};
    return TChainBreak{r.Id, TChainFault::Unlinked,
                       id + " was written after a record whose digest was " +
                           Short(r.PreviousDigest) + ", but the record before it now, " +
                           std::to_string(before->Id) + ", has the digest " + Short(expected) +
                           ": a record before it was changed, removed or put in"};
  }
  // The journal gives a chained record the id after the last one given.
  if (before && !before->Digest.empty() && r.Id != before->Id + 1)
    return TChainBreak{r.Id, TChainFault::Missing,
                       id + " follows record " + std::to_string(before->Id) +
                           ": the records between them were removed"};
  return std::nullopt;
}

}  // namespace

TChainCheck TJournal::VerifyChain(int64_t from, int64_t to) {
  TChainCheck check;
  TDb* db = Readable();
  if (db == nullptr) return check;
  try {
    // From the record before `from`, which the first one checked must follow.
    TStatement s(db->Sql.Handle(),
                 SelectRecords() +
                     " WHERE id >= ifnull((SELECT max(id) FROM calibration_record WHERE id < "
                     ":from), :from) ORDER BY id");
    s.Bind(":from", from);
    const TRecordReader reader(s);
    std::optional<TCalibrationRecord> before;
    bool chained = false;
    while (s.Step()) {
      TCalibrationRecord r = reader.Read();
      const bool after = r.Id > to;
      if (r.Id >= from && !after) ++check.Records;
      if (r.Id >= from) {
        if ((check.Break = Broken(r, before, chained, after)) || after) break;
        if (r.Digest.empty()) ++check.Unchained;
      }
      chained = chained || !r.Digest.empty();
      before = std::move(r);
    }
    if (before && before->Id >= from && !check.Break) {
      check.LastId = before->Id;
      check.LastDigest = ChainDigest(*before);
    }
  } catch (const EJournalError& e) {
    throw EJournalError("could not read the calibration journal " + Quoted(File) + ": ", e);
  }
  return check;
}
