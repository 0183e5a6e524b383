// The few pieces of SQLite the journal is built from: a connection, a statement and a
// transaction that each let go of what they hold on every path out, and SQLite's failures
// turned into the journal's own error as soon as they happen, before another call can replace
// SQLite's account of them. The journal's rules stay in Journal.cpp.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "Journal.h"

// SQLite's words for the connection's last failure, with the system's where a system call
// failed under it ("unable to open database file" says little on its own).
std::string SqliteErrorText(sqlite3* db);
// The kind of the connection's last failure, from SQLite's code and the system's under it.
TJournalFault SqliteFault(sqlite3* db);
// The kind of a failure of the file system's own (making a folder).
TJournalFault FileFault(const std::error_code& ec);
// The connection's last failure as the journal's error, read at once.
EJournalError SqliteError(sqlite3* db);

// One connection, closed however the scope is left.
class TSqlite {
 public:
  // Throws the open's failure; no handle is left open when it does.
  TSqlite(const std::string& file, int flags);
  ~TSqlite();
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  sqlite3* Handle() const { return Db; }
  void Exec(const char* sql);
  void Exec(const std::string& sql) { Exec(sql.c_str()); }
  // The first column of the first row of a query that gives one number ("PRAGMA ..."); 0 when
  // it gives no row.
  int64_t Number(const char* sql);

 private:
  sqlite3* Db = nullptr;
};

// One prepared statement, finalised however the scope is left. Values are bound by the name
// the SQL gives them (":since"), so that the SQL and its values can be read side by side.
class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& sql);
  ~TStatement() { sqlite3_finalize(Stmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // A name the SQL does not have is the caller's mistake, thrown as one.
  void BindNull(const char* name);
  void Bind(const char* name, int64_t value);
  void Bind(const char* name, double value);
  void Bind(const char* name, std::string_view text);

  // True while a row is there to read.
  bool Step();
  // Ready to run again, with nothing bound.
  void Reset();

  // The result's column of that name; -1 when it has none.
  int Column(std::string_view name) const;
  bool IsNull(int column) const { return sqlite3_column_type(Stmt, column) == SQLITE_NULL; }
  int64_t Int(int column) const { return sqlite3_column_int64(Stmt, column); }
  double Real(int column) const { return sqlite3_column_double(Stmt, column); }
  std::string Text(int column) const;

 private:
  int Parameter(const char* name) const;
  void Check(int rc);
  sqlite3* Db;
  sqlite3_stmt* Stmt = nullptr;
};

// A write transaction that is rolled back unless committed: an exception anywhere inside
// leaves the file as it was.
class TTransaction {
 public:
  // IMMEDIATE: the write lock is taken at the start, so that a transaction that reads before
  // it writes cannot find, at its first write, that another writer came in between.
  explicit TTransaction(TSqlite& db);
  // Rolls back when Commit was not reached; never throws (it may run while an exception is on
  // its way out, which has already read SQLite's error).
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TSqlite& Db;
  bool Done = false;
};
