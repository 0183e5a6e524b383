// The SQLite pieces the journal is built from, on real files: a transaction left without its
// commit leaves nothing behind, and a failure keeps SQLite's own account of it even when the
// rollback that follows talks to SQLite again.
#include <gtest/gtest.h>

#include "RecordsTest.h"
#include "Sqlite.h"

namespace {

class SqliteTest : public ::testing::Test {
 protected:
  SqliteTest() {
    Db.Exec("CREATE TABLE t (x INTEGER NOT NULL)");
    Db.Exec(
        "CREATE TRIGGER t_fixed BEFORE UPDATE ON t BEGIN SELECT RAISE(ABORT, 'rows are "
        "fixed'); END");
  }
  int64_t Rows() { return Db.Number("SELECT count(*) FROM t"); }
  void Insert(int64_t x) {
    TStatement s(Db.Handle(), "INSERT INTO t (x) VALUES (:x)");
    s.Bind(":x", x);
    s.Step();
  }

  TScratchDir Dir;
  TSqlite Db{Dir / "t.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE};
};

TEST_F(SqliteTest, ATransactionIsKeptOnlyWhenCommitted) {
  {
    TTransaction t(Db);
    Insert(1);
  }
  EXPECT_EQ(Rows(), 0) << "left without its commit";
  try {
    TTransaction t(Db);
    Insert(2);
    throw std::runtime_error("something else failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Rows(), 0) << "left by an exception";
  {
    TTransaction t(Db);
    Insert(3);
    t.Commit();
  }
  EXPECT_EQ(Rows(), 1);
  // Each left the connection out of any transaction, so that the next one can begin.
  EXPECT_TRUE(sqlite3_get_autocommit(Db.Handle()));
}

TEST_F(SqliteTest, AFailureKeepsItsOwnReasonThroughTheRollback) {
  Insert(1);
  try {
    TTransaction t(Db);
    Insert(2);
    Db.Exec("UPDATE t SET x = 5");
    ADD_FAILURE() << "the trigger let the update through";
  } catch (const EJournalError& e) {
    EXPECT_NE(std::string(e.what()).find("rows are fixed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Rows(), 1);

  try {
    TStatement s(Db.Handle(), "INSERT INTO t (x) VALUES (NULL)");
    s.Step();
    ADD_FAILURE() << "NOT NULL let a null through";
  } catch (const EJournalError& e) {
    EXPECT_NE(std::string(e.what()).find("NOT NULL"), std::string::npos) << e.what();
  }
}

TEST_F(SqliteTest, ValuesAreBoundByNameAndReadByColumnName) {
  TStatement s(Db.Handle(), "SELECT :text AS a, :real AS b, :none AS c, :int AS d");
  s.Bind(":text", std::string_view("ção"));
  s.Bind(":real", 41.5);
  s.BindNull(":none");
  s.Bind(":int", int64_t{1} << 40);
  EXPECT_THROW(s.Bind(":missing", int64_t{1}), std::logic_error);
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(s.Text(s.Column("a")), "ção");
  EXPECT_EQ(s.Real(s.Column("b")), 41.5);
  EXPECT_TRUE(s.IsNull(s.Column("c")));
  EXPECT_EQ(s.Int(s.Column("d")), int64_t{1} << 40);
  EXPECT_EQ(s.Column("e"), -1);
  EXPECT_FALSE(s.Step());
}

TEST(Sqlite, AFileThatCannotBeOpenedSaysWhy) {
  TScratchDir dir;
  try {
    TSqlite db((dir.Path / "no" / "such" / "folder.sqlite").string(), SQLITE_OPEN_READWRITE);
    ADD_FAILURE() << "opened";
  } catch (const EJournalError& e) {
    EXPECT_NE(std::string(e.what()).find("unable to open"), std::string::npos) << e.what();
  }
}

}  // namespace
