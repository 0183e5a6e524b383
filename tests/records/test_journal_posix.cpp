// The journal where POSIX gives the means to provoke it: writers in processes of their own, a
// folder the journal may not write to, a disk that fills up.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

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

INSTANTIATE_TEST_SUITE_P(Disks, JournalFullDisk,
                         ::testing::Values(TFullDisk{"SmallFileSystem", true, "full"},
                                           TFullDisk{"FileSizeLimit", false, "I/O error"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
