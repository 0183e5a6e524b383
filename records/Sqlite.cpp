#include "Sqlite.h"

#include <cerrno>
#include <stdexcept>

std::string SqliteErrorText(sqlite3* db) {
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

TJournalFault SqliteFault(sqlite3* db) {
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

TJournalFault FileFault(const std::error_code& ec) {
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system)
    return TJournalFault::NoPermission;
  if (ec == std::errc::no_space_on_device) return TJournalFault::DiskFull;
  return TJournalFault::NoFolder;
}

EJournalError SqliteError(sqlite3* db) {
  return EJournalError(SqliteErrorText(db), SqliteFault(db));
}

TSqlite::TSqlite(const std::string& file, int flags) {
  const int rc = sqlite3_open_v2(file.c_str(), &Db, flags, nullptr);
  if (rc == SQLITE_OK) return;
  // SQLite may give a handle that says why, or none at all; either way it is closed here, as
  // no destructor runs for an object whose constructor throws.
  EJournalError error = Db != nullptr ? SqliteError(Db) : EJournalError(sqlite3_errstr(rc));
  sqlite3_close_v2(Db);
  throw error;
}

TSqlite::~TSqlite() { sqlite3_close_v2(Db); }

void TSqlite::Exec(const char* sql) {
  if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw SqliteError(Db);
}

int64_t TSqlite::Number(const char* sql) {
  TStatement s(Db, sql);
  return s.Step() ? s.Int(0) : 0;
}

TStatement::TStatement(sqlite3* db, const std::string& sql) : Db(db) {
  // A failed prepare leaves no statement behind (Stmt stays null).
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &Stmt, nullptr) !=
      SQLITE_OK)
    throw SqliteError(Db);
}

int TStatement::Parameter(const char* name) const {
  const int i = sqlite3_bind_parameter_index(Stmt, name);
  if (i == 0) throw std::logic_error(std::string("the statement has no parameter ") + name);
  return i;
}

void TStatement::Check(int rc) {
  if (rc != SQLITE_OK) throw SqliteError(Db);
}

void TStatement::BindNull(const char* name) { Check(sqlite3_bind_null(Stmt, Parameter(name))); }

void TStatement::Bind(const char* name, int64_t value) {
  Check(sqlite3_bind_int64(Stmt, Parameter(name), value));
}

void TStatement::Bind(const char* name, double value) {
  Check(sqlite3_bind_double(Stmt, Parameter(name), value));
}

void TStatement::Bind(const char* name, std::string_view text) {
  Check(sqlite3_bind_text(Stmt, Parameter(name), text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT));
}

bool TStatement::Step() {
  const int rc = sqlite3_step(Stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) throw SqliteError(Db);
  return false;
}

void TStatement::Reset() {
  sqlite3_reset(Stmt);
  sqlite3_clear_bindings(Stmt);
}

int TStatement::Column(std::string_view name) const {
  for (int i = 0, n = sqlite3_column_count(Stmt); i < n; ++i)
    if (name == sqlite3_column_name(Stmt, i)) return i;
  return -1;
}

std::string TStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, column));
  return text != nullptr ? std::string(text, sqlite3_column_bytes(Stmt, column)) : std::string();
}

TTransaction::TTransaction(TSqlite& db) : Db(db) { Db.Exec("BEGIN IMMEDIATE"); }

TTransaction::~TTransaction() {
  // A failure SQLite met inside may have rolled the transaction back already (a full disk,
  // say), and a rollback that fails leaves nothing more to do: either way, nothing to say.
  if (!Done && !sqlite3_get_autocommit(Db.Handle()))
    sqlite3_exec(Db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TTransaction::Commit() {
  Db.Exec("COMMIT");
  Done = true;
}
