// The journal on real SQLite files in scratch folders: what is written reads back, nothing is
// ever changed, several writers lose nothing, and a file that is not ours is left alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "Digest.h"
#include "Fields.h"
#include "Host.h"
#include "Journal.h"
#include "RecordsTest.h"
#include "Sha256.h"
#include "Verdict.h"

namespace fs = std::filesystem;

namespace {

// The file as another program (or the sqlite3 shell) sees it.
class TRawDb {
 public:
  explicit TRawDb(const std::string& path) { sqlite3_open(path.c_str(), &Db); }
  ~TRawDb() { sqlite3_close(Db); }
  // The first column of the first row, or the error's message.
  std::string Query(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      return sqlite3_errmsg(Db);
    std::string out;
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr)
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      out = sqlite3_errmsg(Db);
    sqlite3_finalize(s);
    return out;
  }
  sqlite3* Db = nullptr;
};

// The columns the steps after the second added (the verdict's and where and by whom, with the
// chain), which a journal of the second lacks.
const char* const LaterStepColumns[] = {"verdict",
                                        "verdict_checks",
                                        "limits_profile",
                                        "limits_digest",
                                        "station",
                                        "workshop_name",
                                        "workshop_address",
                                        "workshop_document",
                                        "workshop_responsible",
                                        "previous_digest",
                                        "digest"};

class JournalTest : public ::testing::Test {
 protected:
  // The order of these three members matters: File is built from Dir and Journal from File.
  // Destruction runs the other way, so the journal is gone before its folder is removed.
  TScratchDir Dir;
  std::string File = Dir / "records.sqlite";
  TJournal Journal{File, "vestrel-cli", "1.03"};

  // The file as another program sees it, opened once it is there.
  TRawDb& raw() {
    if (!Raw) Raw.emplace(File);
    return *Raw;
  }
  std::optional<TRawDb> Raw;

  // Writes every kind of record, returning them with their ids and their places in the chain,
  // each after the one before it, as the journal is to write them.
  std::vector<TCalibrationRecord> WriteEveryKind() {
    std::vector<TCalibrationRecord> written;
    std::string previous;
    for (TCalibrationRecord r : EveryKindOfRecord()) {
      TRecordResult result = Journal.Record(r);
      EXPECT_TRUE(result.Recorded) << result.Reason;
      r.Id = result.Id;
      ChainRecord(r, previous);
      previous = r.Digest;
      written.push_back(r);
    }
    return written;
  }
};

TEST_F(JournalTest, EveryKindOfRecordReadsBackAsWrittenNewestFirst) {
  std::vector<TCalibrationRecord> written = WriteEveryKind();
  std::set<int64_t> ids;
  for (const auto& r : written) ids.insert(r.Id);
  EXPECT_EQ(ids.size(), written.size()) << "each record its own id";

  // EveryKindOfRecord gives the oldest first and Read the newest first. After the reversal
  // written[1] is the accepted Force, which stood at index 4.
  std::reverse(written.begin(), written.end());
  EXPECT_EQ(Journal.Read(), written);
  // And by another journal on the same file, as the next program to start sees it.
  TJournal later(File, "vestrel", "1.03");
  EXPECT_EQ(later.Read(), written);
  EXPECT_EQ(later.Find(written[1].Id), written[1]);
  EXPECT_EQ(later.Find(9999), std::nullopt);
}

TEST_F(JournalTest, StampsTimeAndWhoWroteItWhereTheCallerLeftThemOut) {
  TCalibrationRecord r;
  r.Request = TRequestKind::Force;
  r.PulsesPerKm = 6000;
  // The two clock readings bracket the call. All are whole milliseconds and may be equal, so the
  // comparisons below include the bounds.
  int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  TRecordResult result = Journal.Record(r);
  ASSERT_TRUE(result.Recorded) << result.Reason;
  int64_t after = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  TCalibrationRecord back = *Journal.Find(result.Id);
  EXPECT_GE(back.TimeUtcMs, before);
  EXPECT_LE(back.TimeUtcMs, after);
  // The offset is worked out for the recorded moment itself, so a daylight saving change between
  // writing and checking makes no difference.
  EXPECT_EQ(back.UtcOffsetMinutes, LocalUtcOffsetMinutes(back.TimeUtcMs));
  EXPECT_EQ(back.Program, "vestrel-cli");
  EXPECT_EQ(back.Version, "1.03");
  EXPECT_EQ(back.Computer, ComputerName());
  // Without this, two empty names would pass the comparison above.
  EXPECT_FALSE(back.Computer.empty());
  EXPECT_EQ(back.User, UserLogin());
  EXPECT_EQ(back.PulsesPerKm, 6000);
}

TEST(Journal, TouchesNoFileUntilTheFirstRecord) {
  TScratchDir dir;
  // Two missing levels, so the first record has to make the whole chain of folders and not just
  // the last one.
  fs::path folder = dir.Path / "not" / "yet";
  TJournal journal((folder / "records.sqlite").string(), "vestrel", "1.03");
  // A file that does not exist reads as an empty journal, whereas one that is there but is not a
  // journal makes Read throw.
  EXPECT_TRUE(journal.Read().empty());
  EXPECT_EQ(journal.Find(1), std::nullopt);
  EXPECT_FALSE(fs::exists(folder)) << "reading made the folder";

  TRecordResult result = journal.Record(EveryKindOfRecord()[0]);
  ASSERT_TRUE(result.Recorded) << result.Reason;
  EXPECT_TRUE(fs::exists(folder / "records.sqlite"));
  EXPECT_EQ(journal.Read().size(), 1u);
}

TEST_F(JournalTest, AmendmentIsANewRecordAndKeepsTheOriginal) {
  TCalibrationRecord original = WriteEveryKind()[1];  // the finish, with its figures
  TRecordResult result =
      Journal.Amend(original.Id, {.Vehicle = "ABC-1235", .Reason = "placa digitada errada"});
  ASSERT_TRUE(result.Recorded) << result.Reason;

  EXPECT_EQ(Journal.Find(original.Id), original);
  TCalibrationRecord amendment = *Journal.Find(result.Id);
  EXPECT_EQ(Journal.Read().front(), amendment) << "the newest record";
  EXPECT_EQ(amendment.Amends, original.Id);
  EXPECT_EQ(amendment.AmendReason, "placa digitada errada");
  EXPECT_EQ(amendment.Vehicle, "ABC-1235");
  EXPECT_GT(amendment.TimeUtcMs, original.TimeUtcMs) << "stamped when the correction was made";
  // Everything not corrected is the original's.
  TCalibrationRecord expected = original;
  expected.Id = amendment.Id;
  expected.TimeUtcMs = amendment.TimeUtcMs;
  expected.UtcOffsetMinutes = amendment.UtcOffsetMinutes;
  expected.Computer = amendment.Computer;
  expected.User = amendment.User;
  expected.Vehicle = "ABC-1235";
  expected.Amends = original.Id;
  expected.AmendReason = "placa digitada errada";
  // Chained after the last record written before it.
  ChainRecord(expected, Journal.Find(amendment.Id - 1)->Digest);
  EXPECT_EQ(amendment, expected);
}

TEST_F(JournalTest, AmendmentRefusedWithoutAReasonOrARecordToCorrect) {
  int64_t id = WriteEveryKind()[0].Id;
  TRecordResult noReason = Journal.Amend(id, {.Vehicle = "X"});
  EXPECT_FALSE(noReason.Recorded);
  EXPECT_NE(noReason.Reason.find("reason"), std::string::npos) << noReason.Reason;
  TRecordResult noRecord = Journal.Amend(4242, {.Operator = "Ana", .Reason = "engano"});
  EXPECT_FALSE(noRecord.Recorded);
  EXPECT_NE(noRecord.Reason.find("4242"), std::string::npos) << noRecord.Reason;
  // Neither refused correction may leave a record behind, so the count is still six.
  EXPECT_EQ(Journal.Read().size(), EveryKindOfRecord().size());
}

TEST_F(JournalTest, TheFileRefusesChangesAndRemovals) {
  std::vector<TCalibrationRecord> written = WriteEveryKind();
  TRawDb raw(File);
  EXPECT_NE(raw.Query("UPDATE calibration_record SET vehicle = 'X'").find("never changed"),
            std::string::npos);
  EXPECT_NE(raw.Query("DELETE FROM calibration_record").find("never removed"), std::string::npos);
  EXPECT_EQ(raw.Query("SELECT count(*) FROM calibration_record WHERE vehicle = 'X'"), "0");
  EXPECT_EQ(raw.Query("SELECT count(*) FROM calibration_record"), std::to_string(written.size()));
}

// ---- corrections ----------------------------------------------------------------------------

// Each calibration once, as its corrections leave it and marked with the last of them, at its own
// time; the filters see that state; every record as written is still there to read.
TEST_F(JournalTest, EachCalibrationOnceAsItsCorrectionsLeaveIt) {
  const std::vector<TCalibrationRecord> written = WriteEveryKind();
  const int64_t finish = written[1].Id, forced = written[4].Id;
  const TRecordResult a = Journal.Amend(finish, {.Vehicle = "ABC-1243", .Reason = "placa"});
  const TRecordResult b = Journal.Amend(finish, {.Operator = "Ana Lima", .Reason = "quem foi"});
  const TRecordResult c = Journal.Amend(forced, {.Vehicle = "ABC-1234", .Reason = "placa"});
  ASSERT_TRUE(a.Recorded && b.Recorded && c.Recorded) << a.Reason << b.Reason << c.Reason;

  const std::vector<TCalibrationRecord> current = Journal.ReadCurrent();
  ASSERT_EQ(current.size(), written.size()) << "no correction is listed as a calibration";
  TCalibrationRecord finishNow = written[1];
  finishNow.Vehicle = "ABC-1243";
  finishNow.Operator = "Ana Lima";
  finishNow.CorrectedBy = b.Id;
  TCalibrationRecord forcedNow = written[4];
  forcedNow.Vehicle = "ABC-1234";
  forcedNow.CorrectedBy = c.Id;
  EXPECT_EQ(current[1], forcedNow);
  EXPECT_EQ(current[4], finishNow) << "at its own time, among the others";
  EXPECT_EQ(Journal.Read().size(), written.size() + 3) << "every record as written";

  const auto ids = [&](const TRecordFilter& f) {
    std::vector<int64_t> out;
    for (const TCalibrationRecord& r : Journal.ReadCurrent(f)) out.push_back(r.Id);
    return out;
  };
  using V = std::vector<int64_t>;
  EXPECT_EQ(ids({.Vehicle = "ABC-1234"}), (V{forced, written[0].Id})) << "corrected in and out";
  EXPECT_EQ(ids({.Vehicle = "ABC-1243"}), V{finish});
  EXPECT_EQ(ids({.Vehicle = "XYZ-9876"}), V{});
  // The corrections were made now; the calibrations keep their times.
  EXPECT_EQ(ids({.SinceUtcMs = MinutesLater(1), .UntilUtcMs = MinutesLater(2)}), V{finish});
  EXPECT_EQ(ids({.SinceUtcMs = MinutesLater(6)}), V{});
  EXPECT_EQ(ids({.SinceUtcMs = MinutesLater(4), .Vehicle = "ABC-1234"}), V{forced});
  EXPECT_EQ(ids({.Port = "ttyUSB0", .Vehicle = "ABC-1234"}), (V{forced, written[0].Id}));
  EXPECT_EQ(ids({.Port = "COM3", .Vehicle = "ABC-1234"}), V{});

  // The calibration of any of its records, each correction with what it changed.
  for (int64_t id : {finish, a.Id, b.Id}) {
    const std::optional<TCalibration> cal = Journal.Calibration(id);
    ASSERT_TRUE(cal) << id;
    EXPECT_EQ(cal->Original, written[1]);
    EXPECT_EQ(cal->Current, finishNow);
    ASSERT_EQ(cal->Corrections.size(), 2u);
    EXPECT_EQ(cal->Corrections[0].Changes,
              (std::vector<TFieldChange>{{&CorrectableFields()[0], "ABC-1234", "ABC-1243"}}));
  }
  EXPECT_EQ(Journal.Calibration(4242), std::nullopt);
}

// A correction is of the calibration as it stands: named by one of its corrections, it corrects
// the calibration; it keeps the earlier corrections; one that changes nothing is refused.
TEST_F(JournalTest, ACorrectionIsOfTheCalibrationAsItStands) {
  const TCalibrationRecord original = WriteEveryKind()[1];
  const TRecordResult a = Journal.Amend(original.Id, {.Operator = "Ana", .Reason = "r1"});
  const TRecordResult b = Journal.Amend(a.Id, {.Vehicle = "ABC-1243", .Reason = "r2"});
  ASSERT_TRUE(a.Recorded && b.Recorded);
  const TCalibrationRecord second = *Journal.Find(b.Id);
  EXPECT_EQ(second.Amends, original.Id);
  EXPECT_EQ(second.Operator, "Ana") << "the first correction kept";
  EXPECT_EQ(second.Vehicle, "ABC-1243");

  const size_t before = Journal.Read().size();
  const struct {
    const char* Name;
    TAmendment Amendment;
  } unchanged[] = {
      {"the vehicle it has", {.Vehicle = "ABC-1243", .Reason = "r"}},
      {"the operator a correction gave it", {.Operator = "Ana", .Reason = "r"}},
      {"nothing at all", {.Reason = "r"}},
  };
  for (const auto& u : unchanged) {
    const TRecordResult refused = Journal.Amend(original.Id, u.Amendment);
    EXPECT_FALSE(refused.Recorded) << u.Name;
    EXPECT_TRUE(refused.Refused) << u.Name;
    EXPECT_NE(refused.Reason.find("changes nothing"), std::string::npos) << refused.Reason;
  }
  EXPECT_EQ(Journal.Read().size(), before);
  // Back to what was written is a change.
  EXPECT_TRUE(Journal.Amend(original.Id, {.Vehicle = original.Vehicle, .Reason = "r3"}).Recorded);
  EXPECT_EQ(Journal.ReadCurrent()[4].Vehicle, original.Vehicle);
  EXPECT_FALSE(TJournal(File, "", "").VerifyChain().Break);
}

// ---- the chain ------------------------------------------------------------------------------

// Each record is written after the last one, its digest covering that one's; a batch in one
// transaction chains the same way; and the chain of what was written is intact.
TEST_F(JournalTest, EachRecordIsChainedToTheOneBeforeIt) {
  std::vector<TCalibrationRecord> batch = EveryKindOfRecord();
  ASSERT_TRUE(Journal.Record(batch[0]).Recorded);
  const TRecordResult last = Journal.RecordAll({batch.begin() + 1, batch.end()});
  ASSERT_TRUE(last.Recorded) << last.Reason;
  std::vector<TCalibrationRecord> all = Journal.Read();
  std::reverse(all.begin(), all.end());
  ASSERT_EQ(all.size(), batch.size());
  EXPECT_EQ(last.Id, all.back().Id);
  std::string previous;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].Id, int64_t(i) + 1);
    EXPECT_EQ(all[i].PreviousDigest, previous);
    EXPECT_EQ(DigestFormOf(all[i]), 2);
    EXPECT_EQ(all[i].Digest, RecordDigest(all[i]));
    EXPECT_EQ(all[i].Digest, Sha256Hex(DigestInput(all[i], 2)));
    previous = all[i].Digest;
  }
  const TChainCheck check = Journal.VerifyChain();
  EXPECT_FALSE(check.Break) << check.Break->Why;
  EXPECT_EQ(check.Records, 6);
  EXPECT_EQ(check.Unchained, 0);
  EXPECT_EQ(check.LastId, 6);
  EXPECT_EQ(check.LastDigest, previous);
  // An empty journal, and none at all, are intact.
  EXPECT_FALSE(TJournal(Dir / "none.sqlite", "", "").VerifyChain().Break);
}

// What someone who may write the file does to it, with the triggers dropped, and the first
// record the chain then breaks at.
struct TTamper {
  const char* Name;
  std::function<void(TRawDb&, TJournal&)> Do;
  int64_t BreaksAt;
  TChainFault Fault;
};

void DropTriggers(TRawDb& raw) {
  for (const char* t :
       {"record_never_changed", "record_never_removed", "record_never_replaced", "record_to_send"})
    raw.Query(std::string("DROP TRIGGER ") + t);
  // Nor does the outbox's reference to each record stop them, where SQLite enforces references
  // (the Windows build's does by default).
  raw.Query("PRAGMA foreign_keys = OFF");
}

// The columns of a record to copy it by hand, as a forger would.
constexpr const char* Columns =
    "time_utc_ms, utc_offset_min, program, program_version, computer, user_login, port, "
    "usb_vendor, usb_product, usb_serial, request, metres, pulses_per_km, outcome, "
    "refusal_reason, figure_before, figure_after, pulses_counted, run_seconds, vehicle, "
    "operator, note, station, workshop_name, workshop_address, workshop_document, "
    "workshop_responsible, amends, amend_reason, previous_digest, digest";

const TTamper Tampers[] = {
    {"a field changed",
     [](TRawDb& raw, TJournal&) {
       raw.Query("UPDATE calibration_record SET figure_after = 6300 WHERE id = 2");
     },
     2, TChainFault::Changed},
    {"a field changed and its digest taken again",
     [](TRawDb& raw, TJournal& journal) {
       TCalibrationRecord r = *journal.Find(2);
       r.FigureAfter = 6300;
       ChainRecord(r, r.PreviousDigest);
       raw.Query("UPDATE calibration_record SET figure_after = 6300, digest = '" + r.Digest +
                 "' WHERE id = 2");
     },
     3, TChainFault::Unlinked},
    {"its digest removed",
     [](TRawDb& raw, TJournal&) {
       raw.Query("UPDATE calibration_record SET digest = NULL WHERE id = 4");
     },
     4, TChainFault::NoDigest},
    {"one removed",
     [](TRawDb& raw, TJournal&) { raw.Query("DELETE FROM calibration_record WHERE id = 3"); }, 4,
     TChainFault::Unlinked},
    {"the first removed",
     [](TRawDb& raw, TJournal&) { raw.Query("DELETE FROM calibration_record WHERE id = 1"); }, 2,
     TChainFault::Unlinked},
    {"the last removed, then another written",
     [](TRawDb& raw, TJournal& journal) {
       raw.Query("DELETE FROM calibration_record WHERE id = 6");
       ASSERT_TRUE(journal.Record(EveryKindOfRecord()[0]).Recorded);
     },
     7, TChainFault::Missing},
    {"one put in at the end by another program",
     [](TRawDb& raw, TJournal&) {
       raw.Query(
           "INSERT INTO calibration_record (time_utc_ms, utc_offset_min, program, "
           "program_version, request, outcome) VALUES (1, 0, 'x', 'y', 'force', 'accepted')");
     },
     7, TChainFault::NoDigest},
    {"a copy of one put in at the end, digest and all",
     [](TRawDb& raw, TJournal&) {
       raw.Query(std::string("INSERT INTO calibration_record (id, ") + Columns + ") SELECT 7, " +
                 Columns + " FROM calibration_record WHERE id = 6");
     },
     7, TChainFault::Changed},
    // The later records moved up to make room, and a copy of record 2 put in its chain after
    // it, digest and all: the record moved from 3 to 4 no longer gives its digest (its id is in
    // it), and no digest can be taken again for it without breaking the one after.
    {"one put in between, chained as the journal would",
     [](TRawDb& raw, TJournal& journal) {
       raw.Query("UPDATE calibration_record SET id = -id WHERE id >= 3");
       raw.Query("UPDATE calibration_record SET id = 1 - id WHERE id < 0");
       TCalibrationRecord forged = *journal.Find(2);
       forged.Id = 3;
       forged.Note = "put in later";
       ChainRecord(forged, journal.Find(2)->Digest);
       raw.Query(
           std::string("INSERT INTO calibration_record (id, ") + Columns + ") SELECT 3, " +
           std::string(Columns).replace(std::string(Columns).find("note"), 4, "'put in later'") +
           " FROM calibration_record WHERE id = 2");
       raw.Query("UPDATE calibration_record SET digest = '" + forged.Digest +
                 "', previous_digest = '" + forged.PreviousDigest + "' WHERE id = 3");
     },
     4, TChainFault::Changed},
};

TEST_F(JournalTest, TheChainNamesTheFirstRecordAChangeBreaks) {
  for (const TTamper& tamper : Tampers) {
    SCOPED_TRACE(tamper.Name);
    TScratchDir dir;
    const std::string file = dir / "records.sqlite";
    TJournal journal(file, "vestrel-cli", "1.03");
    ASSERT_TRUE(journal.RecordAll(EveryKindOfRecord()).Recorded);
    {
      TRawDb raw(file);
      DropTriggers(raw);
      tamper.Do(raw, journal);
    }
    const TChainCheck check = TJournal::Reader(file).VerifyChain();
    ASSERT_TRUE(check.Break);
    EXPECT_EQ(check.Break->Id, tamper.BreaksAt) << check.Break->Why;
    EXPECT_EQ(check.Break->Fault, tamper.Fault) << check.Break->Why;
    EXPECT_NE(check.Break->Why.find("record " + std::to_string(tamper.BreaksAt)), std::string::npos)
        << check.Break->Why;
    EXPECT_TRUE(check.LastDigest.empty());
  }
}

// Part of the chain, as a certificate checks its records: the records from..to and the link
// of the one after them; a break before them is the one they follow.
TEST_F(JournalTest, PartOfTheChainIsItsRecordsAndTheLinkAfterThem) {
  ASSERT_TRUE(Journal.RecordAll(EveryKindOfRecord()).Recorded);
  DropTriggers(raw());
  raw().Query("UPDATE calibration_record SET note = 'x' WHERE id = 2");
  EXPECT_FALSE(Journal.VerifyChain(4, 5).Break) << "record 4's own link holds";
  EXPECT_EQ(Journal.VerifyChain(4, 5).Records, 2);
  EXPECT_EQ(Journal.VerifyChain(2, 2).Break->Fault, TChainFault::Changed);
  // Record 1's digest replaced: record 1 itself no longer gives it, and record 2 was written
  // after another.
  raw().Query("UPDATE calibration_record SET digest = '" + std::string(64, 'a') + "' WHERE id = 1");
  const TChainCheck first = Journal.VerifyChain(1, 1);
  ASSERT_TRUE(first.Break);
  EXPECT_EQ(first.Break->Id, 1);
}

// Records written before the chain began (a journal of the second schema) carry no digest: they
// are counted and passed, and the first record of the chain is written after the last of them,
// whose digest of the first form it covers. Only that one is in the chain.
TEST_F(JournalTest, RecordsFromBeforeTheChainAreCountedAndTheLastOfThemIsInIt) {
  WriteEveryKind();
  for (const char* column : LaterStepColumns)
    ASSERT_EQ(raw().Query(std::string("ALTER TABLE calibration_record DROP COLUMN ") + column), "");
  raw().Query("PRAGMA user_version = 2");
  TJournal next(File, "vestrel", "1.04");
  ASSERT_TRUE(next.RecordAll({EveryKindOfRecord()[0], EveryKindOfRecord()[1]}).Recorded);
  const TCalibrationRecord firstChained = *next.Find(7);
  EXPECT_EQ(firstChained.PreviousDigest, RecordDigest(*next.Find(6)));
  EXPECT_EQ(DigestFormOf(*next.Find(6)), 1);

  TChainCheck check = next.VerifyChain();
  EXPECT_FALSE(check.Break);
  EXPECT_EQ(check.Records, 8);
  EXPECT_EQ(check.Unchained, 6);
  EXPECT_EQ(check.LastId, 8);

  DropTriggers(raw());
  raw().Query("UPDATE calibration_record SET note = 'changed' WHERE id = 2");
  EXPECT_FALSE(next.VerifyChain().Break) << "a record before the chain has nothing to show it";
  raw().Query("UPDATE calibration_record SET note = 'changed' WHERE id = 6");
  check = next.VerifyChain();
  ASSERT_TRUE(check.Break);
  EXPECT_EQ(check.Break->Id, 7);
  EXPECT_EQ(check.Break->Fault, TChainFault::Unlinked);
}

// Every record's id, time, program and vehicle, in one text.
constexpr const char* Fingerprint =
    "SELECT group_concat(id || time_utc_ms || program || ifnull(vehicle, '-'), '|') FROM "
    "calibration_record";

// SQLite runs no delete trigger for the row a REPLACE removes (unless recursive_triggers is
// on, which no file can ask for), so a record written over another would go unseen: the file
// itself refuses it, whoever writes.
TEST_F(JournalTest, TheFileRefusesARecordWrittenOverAnother) {
  std::vector<TCalibrationRecord> written = WriteEveryKind();
  const std::string before = raw().Query(Fingerprint);
  const std::string over =
      " INTO calibration_record (id, time_utc_ms, utc_offset_min, program, program_version, "
      "request, outcome, vehicle, operator) VALUES (" +
      std::to_string(written[1].Id) + ", 1, 0, 'x', 'y', 'force', 'accepted', 'forged', 'nobody')";
  for (const char* how : {"INSERT OR REPLACE", "REPLACE"}) {
    EXPECT_NE(raw().Query(how + over).find("never replaced"), std::string::npos) << how;
  }
  EXPECT_EQ(Journal.Find(written[1].Id), written[1]);
  EXPECT_EQ(raw().Query(Fingerprint), before);
  EXPECT_EQ(raw().Query("PRAGMA integrity_check"), "ok");
  // A record of its own id still goes in, as does the journal's next one.
  EXPECT_EQ(raw().Query("INSERT INTO calibration_record (id, time_utc_ms, utc_offset_min, "
                        "program, program_version, request, outcome) VALUES (900, 1, 0, 'x', "
                        "'y', 'force', 'accepted')"),
            "");
  EXPECT_TRUE(Journal.Record(EveryKindOfRecord()[0]).Recorded);
}

// A journal the first release made has no such guard until this program next writes to it,
// which brings its schema up.
TEST_F(JournalTest, AJournalOfTheFirstReleaseIsGuardedFromItsNextRecordOn) {
  WriteEveryKind();
  for (const char* column : LaterStepColumns)
    raw().Query(std::string("ALTER TABLE calibration_record DROP COLUMN ") + column);
  raw().Query("DROP TRIGGER record_never_replaced");
  // Nor the columns later steps add.
  for (const char* column : {"verdict", "verdict_checks", "limits_profile", "limits_digest"})
    raw().Query(std::string("ALTER TABLE calibration_record DROP COLUMN ") + column);
  raw().Query("PRAGMA user_version = 1");
  const std::string over =
      "INSERT OR REPLACE INTO calibration_record (id, time_utc_ms, utc_offset_min, program, "
      "program_version, request, outcome) VALUES (1, 1, 0, 'x', 'y', 'force', 'accepted')";
  TJournal next(File, "vestrel", "1.04");
  EXPECT_EQ(next.Read().size(), EveryKindOfRecord().size()) << "reading changes no schema";
  ASSERT_TRUE(next.Record(EveryKindOfRecord()[2]).Recorded);
  EXPECT_EQ(raw().Query("PRAGMA user_version"), std::to_string(JournalSchemaVersion()));
  EXPECT_NE(raw().Query(over).find("never replaced"), std::string::npos);
}

// A journal the second schema made, its records without the fields added since: read as it
// stands by a reader, which never changes a schema, and brought up by the next record written,
// which carries the new fields while the old records keep theirs.
TEST_F(JournalTest, AJournalOfTheSecondSchemaReadsAndIsBroughtUp) {
  std::vector<TCalibrationRecord> old = WriteEveryKind();
  for (const char* column : LaterStepColumns)
    ASSERT_EQ(raw().Query(std::string("ALTER TABLE calibration_record DROP COLUMN ") + column), "");
  raw().Query("PRAGMA user_version = 2");
  std::reverse(old.begin(), old.end());
  for (TCalibrationRecord& r : old) {
    r.Verdict.clear();
    r.VerdictChecks.clear();
    r.LimitsProfile.clear();
    r.LimitsDigest.clear();
    r.Station.clear();
    r.WorkshopName.clear();
    r.WorkshopAddress.clear();
    r.WorkshopDocument.clear();
    r.WorkshopResponsible.clear();
    r.PreviousDigest.clear();
    r.Digest.clear();
  }
  EXPECT_EQ(TJournal::Reader(File).Read(), old);
  EXPECT_EQ(raw().Query("PRAGMA user_version"), "2") << "a reader changed the schema";

  TJournal next(File, "vestrel", "1.04");
  TCalibrationRecord r = EveryKindOfRecord()[1];  // the one that names where
  const TRecordResult kept = next.Record(r);
  ASSERT_TRUE(kept.Recorded) << kept.Reason;
  EXPECT_EQ(raw().Query("PRAGMA user_version"), std::to_string(JournalSchemaVersion()));
  const TCalibrationRecord back = *next.Find(kept.Id);
  EXPECT_EQ(back.Station, "bancada-2");
  EXPECT_EQ(back.WorkshopName, "Oficina Boa Estrada");
  EXPECT_EQ(back.WorkshopDocument, "12.345.678/0001-90");
  EXPECT_EQ(back.WorkshopResponsible, "Joana Silva");
  std::vector<TCalibrationRecord> all = next.Read();
  std::erase_if(all, [&](const TCalibrationRecord& c) { return c.Id == kept.Id; });
  EXPECT_EQ(all, old);
}

TEST_F(JournalTest, FileIsWalFullySyncedWithItsSchemaVersion) {
  ASSERT_TRUE(Journal.Record(EveryKindOfRecord()[0]).Recorded);
  TRawDb raw(File);
  EXPECT_EQ(raw.Query("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.Query("PRAGMA user_version"), std::to_string(JournalSchemaVersion()));
  EXPECT_EQ(JournalSchemaVersion(), 5);
  // Every filter has an index to take, which also gives the records newest first.
  for (const char* filter : {"vehicle = 'A'", "port = 'A'", "usb_serial = 'A'",
                             "usb_vendor = 'A' AND usb_product = 'B'", "time_utc_ms > 5"}) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw.Db,
                                 (std::string("EXPLAIN QUERY PLAN SELECT * FROM calibration_record"
                                              " WHERE ") +
                                  filter + " ORDER BY time_utc_ms DESC, id DESC")
                                     .c_str(),
                                 -1, &s, nullptr),
              SQLITE_OK);
    std::string details;
    while (sqlite3_step(s) == SQLITE_ROW)
      details += reinterpret_cast<const char*>(sqlite3_column_text(s, 3)) + std::string("; ");
    sqlite3_finalize(s);
    EXPECT_NE(details.find("USING INDEX"), std::string::npos) << filter << ": " << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos)
        << filter << ": sorted apart from the index: " << details;
  }
}

TEST(Journal, AReaderReadsAndNeverWrites) {
  TScratchDir dir;
  const std::string file = dir / "records.sqlite";
  TJournal reader = TJournal::Reader(file);
  EXPECT_TRUE(reader.Read().empty());
  const TRecordResult refused = reader.Record(EveryKindOfRecord()[0]);
  EXPECT_FALSE(refused.Recorded);
  EXPECT_EQ(refused.Fault, TJournalFault::NoPermission);
  EXPECT_NE(refused.Reason.find("read only"), std::string::npos) << refused.Reason;
  EXPECT_FALSE(fs::exists(file)) << "a reader made the journal";

  TJournal writer(file, "vestrel-cli", "1.03");
  const TRecordResult kept = writer.Record(EveryKindOfRecord()[1]);
  ASSERT_TRUE(kept.Recorded) << kept.Reason;
  // Even once it has read the file, a reader does not write to it.
  EXPECT_EQ(reader.Find(kept.Id), writer.Find(kept.Id));
  EXPECT_FALSE(reader.Record(EveryKindOfRecord()[2]).Recorded);
  EXPECT_FALSE(reader.Amend(kept.Id, {.Vehicle = "X", .Reason = "y"}).Recorded);
  EXPECT_EQ(writer.Read().size(), 1u);
}

// The field table and the schema steps are written apart (the steps are never edited): every
// column the table names is one the file has, and every column the file has is in the table, so
// that a field added to one and not the other fails here rather than at an operator's first
// record, or by going unread.
TEST_F(JournalTest, TheFieldTableNamesEveryColumnOfTheFile) {
  ASSERT_TRUE(Journal.Record(EveryKindOfRecord()[0]).Recorded);
  std::set<std::string> inFile, inTable;
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw().Db, "SELECT name FROM pragma_table_info('calibration_record')",
                               -1, &s, nullptr),
            SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    inFile.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  for (const TRecordField& f : RecordFieldTable())
    if (f.Column != nullptr) inTable.insert(f.Column);
  EXPECT_EQ(inTable, inFile);
}

struct TFilterCase {
  const char* Name;
  TRecordFilter Filter;
  std::vector<int> Expected;  // indexes into EveryKindOfRecord, newest first
};

TEST_F(JournalTest, FiltersLetThroughOnlyTheirRecordsNewestFirst) {
  std::vector<TCalibrationRecord> written = WriteEveryKind();
  // The bounds fall exactly on records: since minute 3 includes record 3, until minute 2 excludes
  // record 2, and the span from 1 to 3 leaves 2 and 1. Fields set together must all match. Adapter
  // takes either a serial number or vendor:product; 0403:6001 misses only record 2, whose USB
  // fields are empty.
  const TFilterCase cases[] = {
      {"none", {}, {5, 4, 3, 2, 1, 0}},
      {"since, inclusive", {.SinceUtcMs = MinutesLater(3)}, {5, 4, 3}},
      {"until, exclusive", {.UntilUtcMs = MinutesLater(2)}, {1, 0}},
      {"a span", {.SinceUtcMs = MinutesLater(1), .UntilUtcMs = MinutesLater(3)}, {2, 1}},
      {"port", {.Port = "COM3"}, {2}},
      {"vehicle", {.Vehicle = "ABC-1234"}, {1, 0}},
      {"vehicle and since", {.SinceUtcMs = MinutesLater(1), .Vehicle = "ABC-1234"}, {1}},
      {"adapter serial", {.Adapter = "B20Q"}, {5}},
      {"adapter model", {.Adapter = "0403:6001"}, {5, 4, 3, 1, 0}},
      {"port and adapter", {.Port = "ttyUSB0", .Adapter = "A10K5XYZ"}, {4, 3, 1, 0}},
      {"nothing matches", {.Vehicle = "nobody"}, {}},
  };
  for (const TFilterCase& c : cases) {
    std::vector<TCalibrationRecord> expected;
    // written is still oldest first here, so the indexes are those of EveryKindOfRecord, while the
    // records carry the ids the journal gave them.
    for (int i : c.Expected) expected.push_back(written[i]);
    EXPECT_EQ(Journal.Read(c.Filter), expected) << c.Name;
  }
}

// Threads each with a journal of its own, as separate programs have: the file made by
// whichever comes first, every record there exactly once.
TEST(Journal, WritersAtOnceLoseNothing) {
  TScratchDir dir;
  std::string file = dir / "records.sqlite";
  constexpr int Writers = 4, Each = 25;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread touches only its own string, so no lock is
  // needed. They are read only after the joins.
  std::vector<std::string> failures(Writers);
  for (int w = 0; w < Writers; ++w) {
    threads.emplace_back([&, w] {
      // Made inside the thread, so that creating the file and its tables is contended for as well
      // as the writing.
      TJournal journal(file, "vestrel-cli", "1.03");
      for (int i = 0; i < Each; ++i) {
        // Goes round the six kinds: 25 records make four full rounds and one more. The modulus
        // must follow the number of kinds in EveryKindOfRecord.
        TCalibrationRecord r = EveryKindOfRecord()[i % 6];
        r.Note = "writer " + std::to_string(w) + " record " + std::to_string(i);
        TRecordResult result = journal.Record(r);
        if (!result.Recorded) failures[w] += result.Reason + "\n";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");

  // A multiset keeps duplicates, so a record written twice is noticed; a set would hide it. The
  // total expected is 4 × 25 = 100.
  std::multiset<std::string> notes;
  for (const auto& r : TJournal(file, "", "").Read()) notes.insert(r.Note);
  EXPECT_EQ(notes.size(), size_t(Writers * Each));
  for (int w = 0; w < Writers; ++w)
    for (int i = 0; i < Each; ++i)
      EXPECT_EQ(notes.count("writer " + std::to_string(w) + " record " + std::to_string(i)), 1u);
}

// Writers at once, each chaining its record after whichever was written last: none reads the
// same last record as another, so the chain stays whole.
TEST(Journal, WritersAtOnceKeepTheChain) {
  TScratchDir dir;
  const std::string file = dir / "records.sqlite";
  constexpr int Writers = 4, Each = 20;
  std::vector<std::thread> threads;
  for (int w = 0; w < Writers; ++w) {
    threads.emplace_back([&] {
      TJournal journal(file, "vestrel-cli", "1.03");
      for (int i = 0; i < Each; ++i) journal.Record(EveryKindOfRecord()[i % 6]);
    });
  }
  for (auto& t : threads) t.join();
  const TChainCheck check = TJournal(file, "", "").VerifyChain();
  EXPECT_FALSE(check.Break) << check.Break->Why;
  EXPECT_EQ(check.Records, Writers * Each);
}

// What a file that is not a journal we can write is made of.
struct TForeignFile {
  const char* Name;
  // A plain function pointer, so the lambdas in the table must capture nothing.
  void (*Make)(const std::string& path);
  const char* Reason;  // part of the English reason given
};

void MakeJournalOfSchema(const std::string& path, int version) {
  {
    // The inner scope ends this journal before the file is opened directly to change its version.
    TJournal journal(path, "vestrel", "1.03");
    ASSERT_TRUE(journal.Record(EveryKindOfRecord()[0]).Recorded);
  }
  TRawDb raw(path);
  raw.Query("PRAGMA user_version = " + std::to_string(version));
}

const TForeignFile ForeignFiles[] = {
    {"text",
     [](const std::string& path) {
       std::ofstream(path, std::ios::binary) << "Quantidade de pulsos: 6000\n"
                                             << std::string(600, 'x');
     },
     "not a database"},
    {"damaged journal",
     [](const std::string& path) {
       MakeJournalOfSchema(path, JournalSchemaVersion());
       // Every page after the first overwritten: the header still says SQLite, the tables
       // and indexes are noise.
       std::string bytes = FileBytes(path);
       ASSERT_GT(bytes.size(), 4096u);
       std::fill(bytes.begin() + 4096, bytes.end(), '\xA5');
       std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
     },
     "malformed"},
    {"newer schema",
     [](const std::string& path) { MakeJournalOfSchema(path, JournalSchemaVersion() + 1); },
     "newer"},
    {"another program's database",
     [](const std::string& path) {
       TRawDb raw(path);
       raw.Query("CREATE TABLE parts (name TEXT)");
     },
     "another program's"},
};

TEST(Journal, AFileNotOursToWriteIsReportedAndLeftAsItIs) {
  for (const TForeignFile& foreign : ForeignFiles) {
    SCOPED_TRACE(foreign.Name);
    TScratchDir dir;
    std::string file = dir / "records.sqlite";
    foreign.Make(file);
    std::string bytes = FileBytes(file);

    TJournal journal(file, "vestrel-cli", "1.03");
    TRecordResult result = journal.Record(EveryKindOfRecord()[1]);
    EXPECT_FALSE(result.Recorded);
    EXPECT_NE(result.Reason.find(foreign.Reason), std::string::npos) << result.Reason;
    EXPECT_NE(result.Reason.find(file), std::string::npos) << result.Reason;
    // Writing calls report failure through Recorded and Reason, while Read throws, as it has no
    // result in which to carry a reason.
    EXPECT_FALSE(journal.Amend(1, {.Vehicle = "X", .Reason = "y"}).Recorded);
    EXPECT_THROW(journal.Read(), EJournalError);
    // The main file is compared byte for byte with its state before the three calls, so even a
    // changed header would be noticed.
    EXPECT_EQ(FileBytes(file), bytes);
  }
}

TEST(Journal, AFolderThatCannotBeMadeIsAReasonNotAnException) {
  TScratchDir dir;
  // A plain file standing where the folder should go blocks its creation for any user, which
  // withheld permissions would not do for root.
  std::ofstream(dir / "plain-file") << "in the way";
  TJournal journal((dir.Path / "plain-file" / "records.sqlite").string(), "vestrel", "1.03");
  TRecordResult result = journal.Record(EveryKindOfRecord()[0]);
  EXPECT_FALSE(result.Recorded);
  EXPECT_NE(result.Reason.find("folder"), std::string::npos) << result.Reason;
}

struct TPathCase {
  const char* Name;
  // nullopt unsets the variable for the case. The rows name the variables that bear on their
  // result, so the environment of whoever runs the tests does not leak in.
  std::vector<std::pair<const char*, std::optional<std::string>>> Env;
  std::string Expected;
};

TEST(JournalPath, NamedFileThenVariableThenThePlatformsDataFolder) {
#ifdef _WIN32
  const TPathCase cases[] = {
      {"LOCALAPPDATA",
       {{"VESTREL_RECORDS", std::nullopt}, {"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"}},
       "C:\\Users\\ana\\AppData\\Local\\Vestrel\\records.sqlite"},
      {"VESTREL_RECORDS",
       {{"VESTREL_RECORDS", "D:\\oficina\\j.sqlite"}, {"LOCALAPPDATA", "C:\\L"}},
       "D:\\oficina\\j.sqlite"},
  };
#else
  const TPathCase cases[] = {
      {"XDG_DATA_HOME",
       {{"VESTREL_RECORDS", std::nullopt}, {"XDG_DATA_HOME", "/srv/data"}, {"HOME", "/home/ana"}},
       "/srv/data/vestrel/records.sqlite"},
      {"no XDG_DATA_HOME",
       {{"VESTREL_RECORDS", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", "/home/ana"}},
       "/home/ana/.local/share/vestrel/records.sqlite"},
      {"relative XDG_DATA_HOME",
       {{"VESTREL_RECORDS", std::nullopt}, {"XDG_DATA_HOME", "data"}, {"HOME", "/home/ana"}},
       "/home/ana/.local/share/vestrel/records.sqlite"},
      {"VESTREL_RECORDS",
       {{"VESTREL_RECORDS", "/tmp/j.sqlite"}, {"XDG_DATA_HOME", "/srv/data"}, {"HOME", "/h"}},
       "/tmp/j.sqlite"},
  };
#endif
  for (const TPathCase& c : cases) {
    std::vector<std::unique_ptr<TScopedEnv>> env;
    for (const auto& [name, value] : c.Env)
      env.push_back(std::make_unique<TScopedEnv>(name, value));
    EXPECT_EQ(DefaultJournalPath(), c.Expected) << c.Name;
    EXPECT_EQ(JournalPath(""), c.Expected) << c.Name;
    EXPECT_EQ(JournalPath("named.sqlite"), "named.sqlite") << c.Name;
  }
}

// The default place really written to, its folder made: the user's own data folder, pointed
// at a scratch folder for the test.
TEST(JournalPath, TheFirstRecordMakesTheDefaultFolder) {
  TScratchDir dir;
  // Unset first because it takes precedence: a value left in the environment would send the record
  // to that file and not to the scratch folder.
  TScopedEnv records("VESTREL_RECORDS", std::nullopt);
#ifdef _WIN32
  TScopedEnv data("LOCALAPPDATA", dir.Path.string());
  fs::path expected = dir.Path / "Vestrel" / "records.sqlite";
#else
  TScopedEnv data("XDG_DATA_HOME", dir.Path.string());
  fs::path expected = dir.Path / "vestrel" / "records.sqlite";
#endif
  TJournal journal(DefaultJournalPath(), "vestrel", "1.03");
  // Neither working out the path nor making the journal creates the folder; only the record below
  // does.
  EXPECT_FALSE(fs::exists(expected.parent_path()));
  TRecordResult result = journal.Record(EveryKindOfRecord()[4]);
  ASSERT_TRUE(result.Recorded) << result.Reason;
  EXPECT_TRUE(fs::exists(expected));
  // Opened by the path put together by hand and not by DefaultJournalPath, so it shows that the
  // record landed in the expected place.
  EXPECT_EQ(TJournal(expected.string(), "", "").Read().size(), 1u);
}

}  // namespace

// A verdict is kept as it was judged and read back whole; a journal of the schema before
// verdicts, read where it may not be brought up, lists its records with none.
TEST_F(JournalTest, AVerdictReadsBackAndAnOlderJournalReadsWithout) {
  TCalibrationRecord r = EveryKindOfRecord()[1];  // an accepted finish
  TLimits limits;
  limits.Profile = "truck";
  ASSERT_EQ(SetLimit(limits, MaxPulsesPerKmKey, 6000), std::nullopt);
  ASSERT_EQ(SetLimit(limits, MaxResolutionPercentKey, 0.01), std::nullopt);
  const TVerdict verdict = Judge(r, limits);
  ASSERT_EQ(verdict.Kind, TVerdictKind::Fail);
  SetVerdict(r, verdict);
  ASSERT_TRUE(Journal.Record(r).Recorded);
  const TCalibrationRecord back = Journal.Read().front();
  EXPECT_EQ(back.Verdict, "fail");
  EXPECT_EQ(back.LimitsProfile, "truck");
  EXPECT_EQ(back.LimitsDigest, limits.Digest());
  EXPECT_EQ(VerdictOf(back), verdict);

  for (const char* column : {"verdict", "verdict_checks", "limits_profile", "limits_digest"})
    raw().Query(std::string("ALTER TABLE calibration_record DROP COLUMN ") + column);
  raw().Query("PRAGMA user_version = 2");
  const auto old = TJournal(File, "vestrel", "1.03").Read();
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].Verdict, "");
  EXPECT_EQ(VerdictOf(old[0]), std::nullopt);
  EXPECT_EQ(old[0].FigureAfter, r.FigureAfter);
  EXPECT_EQ(raw().Query("PRAGMA user_version"), "2") << "reading changes no schema";
}
