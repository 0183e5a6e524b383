// The journal where POSIX gives the means to provoke it: writers in processes of their own, a
// folder the journal may not write to, a disk that fills up.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>

#include "Host.h"
#include "Journal.h"
#include "RecordsTest.h"

namespace fs = std::filesystem;

namespace {

// Runs f in a child process and returns its exit status; f's own exit code is what it returns.
template <class F>
int InChild(F&& f) {
  pid_t pid = fork();
  if (pid == 0) _exit(f());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Four programs adding records to one file at once, the file made by whichever comes first.
TEST(JournalProcesses, WritersAtOnceEachRecordThereOnce) {
  TScratchDir dir;
  std::string file = dir / "records.sqlite";
  constexpr int Writers = 4, Each = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < Writers; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      TJournal journal(file, "vestrel-cli", "1.03");
      int failed = 0;
      for (int i = 0; i < Each; ++i) {
        TCalibrationRecord r = EveryKindOfRecord()[i % 6];
        r.Note = std::to_string(w) + "/" + std::to_string(i);
        if (!journal.Record(r).Recorded) ++failed;
      }
      _exit(failed);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "records lost: " << status;
  }
  std::multiset<std::string> notes;
  std::set<int64_t> ids;
  for (const auto& r : TJournal(file, "", "").Read()) {
    notes.insert(r.Note);
    ids.insert(r.Id);
  }
  EXPECT_EQ(notes.size(), size_t(Writers * Each));
  EXPECT_EQ(ids.size(), notes.size());
  for (int w = 0; w < Writers; ++w)
    for (int i = 0; i < Each; ++i)
      EXPECT_EQ(notes.count(std::to_string(w) + "/" + std::to_string(i)), 1u);
}

// The umask most sessions have, for as long as the test: group and others may read what a
// program makes unless it says otherwise.
class TUsualUmask {
 public:
  TUsualUmask() : Old(umask(022)) {}
  ~TUsualUmask() { umask(Old); }

 private:
  mode_t Old;
};

// The permissions as ls and chmod give them: "0600".
std::string Mode(const fs::path& path) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(fs::status(path).permissions()));
  return text;
}

// The journal names logins, operators and vehicles: a new one, its folders and the files SQLite
// keeps beside it while it is open are for its user alone. A folder that was there already is
// left as it was.
TEST(JournalFiles, ANewJournalIsItsUsersAlone) {
  const TUsualUmask usual;
  TScratchDir dir;
  fs::permissions(dir.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const fs::path file = dir.Path / "data" / "vestrel" / "records.sqlite";
  TJournal journal(file.string(), "vestrel-cli", "1.03");
  ASSERT_TRUE(journal.Record(EveryKindOfRecord()[0]).Recorded);
  // Still open: its -wal and -shm files are there.
  for (const fs::path& folder : {dir.Path / "data", dir.Path / "data" / "vestrel"})
    EXPECT_EQ(Mode(folder), "0700") << folder;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path made = file.string() + suffix;
    ASSERT_TRUE(fs::exists(made)) << made;
    EXPECT_EQ(Mode(made), "0600") << made;
  }
  EXPECT_EQ(Mode(dir.Path), "0755");
}

// A tmpfs mounted on a scratch folder, for as long as the test; root only.
class TTmpfs {
 public:
  TTmpfs(const fs::path& where, unsigned long flags, const char* options) : Where(where) {
    fs::create_directories(where);
    Mounted = mount("tmpfs", where.c_str(), "tmpfs", flags, options) == 0;
  }
  ~TTmpfs() {
    if (Mounted) umount2(Where.c_str(), MNT_DETACH);
  }
  bool Mounted;
  fs::path Where;
};

TEST(JournalFailures, AFolderItMayNotWriteToIsAReason) {
  TScratchDir dir;
  fs::path folder = dir.Path / "read-only";
  // Root writes through any permission, so for root the folder is a read-only file system.
  std::unique_ptr<TTmpfs> readOnly;
  if (geteuid() == 0) {
    readOnly = std::make_unique<TTmpfs>(folder, MS_RDONLY, "size=64k");
    if (!readOnly->Mounted) GTEST_SKIP() << "no read-only file system can be mounted here";
  } else {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  for (const fs::path& file : {folder / "records.sqlite", folder / "sub" / "records.sqlite"}) {
    TJournal journal(file.string(), "vestrel", "1.03");
    TRecordResult result = journal.Record(EveryKindOfRecord()[0]);
    EXPECT_FALSE(result.Recorded);
    EXPECT_NE(result.Reason.find(file.string()), std::string::npos) << result.Reason;
    EXPECT_TRUE(journal.Read().empty());
  }
  if (geteuid() != 0) fs::permissions(folder, fs::perms::owner_all);
}

// How a disk fills up under the journal: a small file system, or a limit on the size of the
// files this process may write (which needs no root).
struct TFullDisk {
  const char* Name;
  bool Tmpfs;
  const char* Reason;  // part of the reason given
};

class JournalFullDisk : public ::testing::TestWithParam<TFullDisk> {};

// Records until the disk refuses one: that one is reported, every earlier one is there, and the
// file is sound.
TEST_P(JournalFullDisk, TheRecordThatDoesNotFitIsReportedTheOthersKept) {
  TScratchDir dir;
  fs::path folder = dir.Path / "small";
  std::unique_ptr<TTmpfs> small;
  if (GetParam().Tmpfs) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    small = std::make_unique<TTmpfs>(folder, 0, "size=256k");
    if (!small->Mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  std::string file = (folder / "records.sqlite").string();
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  bool limitFiles = !GetParam().Tmpfs;
  int status = InChild([&] {
    close(pipes[0]);
    TJournal journal(file, "vestrel-cli", "1.03");
    TCalibrationRecord r = EveryKindOfRecord()[1];
    r.Note = std::string(900, 'n');
    if (TRecordResult first = journal.Record(r); !first.Recorded) {
      (void)!write(pipes[1], first.Reason.data(), first.Reason.size());
      return 2;
    }
    if (limitFiles) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{96 * 1024, 96 * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (int kept = 1; kept < 5000; ++kept) {
      TRecordResult result = journal.Record(r);
      if (!result.Recorded) {
        std::string report = std::to_string(kept) + "\n" + result.Reason;
        return write(pipes[1], report.data(), report.size()) > 0 ? 0 : 3;
      }
    }
    return 4;  // never filled
  });
  close(pipes[1]);
  std::string report(4096, '\0');
  report.resize(std::max<ssize_t>(0, read(pipes[0], report.data(), report.size())));
  close(pipes[0]);
  ASSERT_EQ(status, 0) << "2: the first record failed, 4: the disk never filled; " << report;
  size_t kept = std::stoul(report);
  std::string reason = report.substr(report.find('\n') + 1);
  EXPECT_NE(reason.find(file), std::string::npos) << reason;
  EXPECT_NE(reason.find(GetParam().Reason), std::string::npos) << reason;

  EXPECT_EQ(TJournal(file, "", "").Read().size(), kept);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// What a reader in a child process found: the number of records it read, or why it could not.
struct TReading {
  int Records = -1;
  std::string Reason;
};

// Reads the journal with a reader in a child process, as another user who may read the journal
// and its folder but write neither: root's child becomes nobody; anyone else's takes away its
// own write permission on the folder for as long as it reads.
TReading ReadAsAnotherUser(const fs::path& file) {
  int pipes[2];
  if (pipe(pipes) != 0) return {-1, "no pipe"};
  const fs::path folder = file.parent_path();
  const bool root = geteuid() == 0;
  if (!root) fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  const int status = InChild([&] {
    close(pipes[0]);
    if (root) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 3;
    }
    std::string report;
    try {
      report = std::to_string(TJournal::Reader(file.string()).Read().size());
    } catch (const EJournalError& e) {
      report = std::string("-\n") + e.what();
    }
    return write(pipes[1], report.data(), report.size()) > 0 ? 0 : 4;
  });
  if (!root) fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  close(pipes[1]);
  std::string report(4096, '\0');
  report.resize(std::max<ssize_t>(0, read(pipes[0], report.data(), report.size())));
  close(pipes[0]);
  if (status != 0) return {-1, "the reader's process ended with " + std::to_string(status)};
  if (report.rfind("-\n", 0) == 0) return {-1, report.substr(2)};
  return {std::stoi(report), ""};
}

// A journal its owner lets others read (the file and its folder readable by all), written by
// the owner: six records, then the file closed.
class JournalReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Folder);
    fs::permissions(Folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    {
      TJournal owner(File.string(), "vestrel-cli", "1.03");
      for (const TCalibrationRecord& r : EveryKindOfRecord()) ASSERT_TRUE(owner.Record(r).Recorded);
    }
    fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  }
  TScratchDir Dir;
  fs::path Folder = Dir.Path / "shared";
  fs::path File = Folder / "records.sqlite";
};

// While its owner has it open, SQLite's index of the journal (-shm) is there to be read, and
// the records not yet moved from the -wal file into the file itself are read too.
TEST_F(JournalReaders, AReaderWhoMayNotWriteReadsWhileTheOwnerHasItOpen) {
  TJournal owner(File.string(), "vestrel", "1.03");
  ASSERT_TRUE(owner.Record(EveryKindOfRecord()[1]).Recorded);
  ASSERT_TRUE(fs::exists(File.string() + "-shm"));
  const TReading reading = ReadAsAnotherUser(File);
  EXPECT_EQ(reading.Records, 7) << reading.Reason;
}

// Closed, the journal has no index beside it, and SQLite needs to make one to read it: the
// reader is told why it cannot, rather than that it tried to write.
TEST_F(JournalReaders, AReaderWhoMayNotWriteTheFolderIsToldWhyItCannotRead) {
  ASSERT_FALSE(fs::exists(File.string() + "-shm"));
  const TReading reading = ReadAsAnotherUser(File);
  EXPECT_EQ(reading.Records, -1);
  EXPECT_NE(reading.Reason.find(File.string() + "-shm\" beside it"), std::string::npos)
      << reading.Reason;
  EXPECT_NE(reading.Reason.find("may not write to \"" + Folder.string() + "\""), std::string::npos)
      << reading.Reason;
  EXPECT_EQ(reading.Reason.find("attempt to write"), std::string::npos) << reading.Reason;
  EXPECT_FALSE(fs::exists(File.string() + "-shm"));
}

// A backup on read-only media: nobody can be changing it, so it is read as it stands; one with
// records still in its -wal file cannot be, and says so.
TEST(JournalReadOnlyMedia, ABackupIsReadAsItStands) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  TScratchDir dir;
  TTmpfs medium(dir.Path / "medium", 0, "size=1m");
  if (!medium.Mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string backup = (medium.Where / "records.sqlite").string();
  const std::string unfinished = (medium.Where / "unfinished.sqlite").string();
  {
    TJournal journal(backup, "vestrel-cli", "1.03");
    for (const TCalibrationRecord& r : EveryKindOfRecord()) ASSERT_TRUE(journal.Record(r).Recorded);
    // A copy taken while the journal was open: its last records are in its -wal file only.
    fs::copy_file(backup, unfinished);
    fs::copy_file(backup + "-wal", unfinished + "-wal");
    ASSERT_GT(fs::file_size(unfinished + "-wal"), 0u);
  }
  ASSERT_EQ(mount("tmpfs", medium.Where.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
      << std::strerror(errno);
  ASSERT_TRUE(OnReadOnlyFileSystem(backup));
  EXPECT_EQ(TJournal::Reader(backup).Read().size(), EveryKindOfRecord().size());
  EXPECT_EQ(TJournal::Reader(backup).Find(2)->Operator, "João Conceição");
  try {
    TJournal::Reader(unfinished).Read();
    ADD_FAILURE() << "read a journal whose last records it cannot see";
  } catch (const EJournalError& e) {
    EXPECT_NE(std::string(e.what()).find("read-only file system with records still in"),
              std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, JournalFullDisk,
                         ::testing::Values(TFullDisk{"SmallFileSystem", true, "full"},
                                           TFullDisk{"FileSizeLimit", false, "I/O error"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
