// The calibration journal: one SQLite file that records are only ever added to, shared by the
// window and any number of vestrel-cli processes at once (WAL, a busy timeout, each write a
// transaction of its own). Opened at the first record written, never at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Corrections.h"
#include "Record.h"

class TSqlite;
class TOutbox;

// Where the journal is when nobody names one: VESTREL_RECORDS when set; otherwise
// $XDG_DATA_HOME/vestrel/records.sqlite (~/.local/share/vestrel/ without it) on Linux,
// %LOCALAPPDATA%\Vestrel\records.sqlite on Windows. UTF-8.
std::string DefaultJournalPath();

// The journal's file for an explicit path (vestrel-cli --records), or the default one.
std::string JournalPath(const std::string& explicitPath);

// The schema version this program writes (PRAGMA user_version).
int JournalSchemaVersion();

// Why a journal could not be used, in a form a program can put into its own words.
enum class TJournalFault {
  Other,         // the reason's own words are all there is
  NoPlace,       // no folder to keep it in: no home folder is set
  NoFolder,      // its folder could not be made
  NoPermission,  // the file or its folder may not be written (read-only, access refused)
  DiskFull,      // the disk, or the size a file may have, is full
  Busy,          // another program held it for longer than the busy timeout
  NotAJournal,   // another program's database
  NewerSchema,   // written by a newer program
  Damaged,       // not a database, or a damaged one
};

// What became of a record: written under Id, or not, and why in English (the window words its
// own Portuguese box around Fault, with Reason for whoever the operator calls).
struct TRecordResult {
  bool Recorded = false;
  int64_t Id = 0;
  std::string Reason;
  TJournalFault Fault = TJournalFault::Other;
  // Not kept because the journal would not take it, the file being as good as ever: an
  // amendment that changes nothing.
  bool Refused = false;
};

// A journal that cannot be read: not a database, damaged, of a newer schema, not this
// program's. The message is English and names the file.
class EJournalError : public std::runtime_error {
 public:
  explicit EJournalError(const std::string& what, TJournalFault fault = TJournalFault::Other)
      : std::runtime_error(what), Kind(fault) {}
  // The same fault, its message given more context.
  EJournalError(const std::string& context, const EJournalError& cause)
      : std::runtime_error(context + cause.what()), Kind(cause.Kind) {}
  TJournalFault Fault() const { return Kind; }

 private:
  TJournalFault Kind;
};

// VESTREL_NO_RECORD: 1, true, yes or on, in any case, and no program keeps records. Unset or
// empty, records are kept; so they are for any other value, which is then handed to `unclear`
// when given (and `unclear` emptied otherwise), for a program to refuse.
bool RecordingTurnedOff(std::string* unclear = nullptr);

// Which records to read; every filter left empty lets all through.
struct TRecordFilter {
  std::optional<int64_t> SinceUtcMs;  // at or after
  std::optional<int64_t> UntilUtcMs;  // before
  std::string Port;
  std::string Vehicle;
  std::string Adapter;  // the adapter's serial number, or "vendor:product" ("0403:6001")
};

// A correction of a record: the fields given replace the original's in a new record that names
// it; the original stays as it was. Reason is required.
struct TAmendment {
  std::optional<std::string> Vehicle;
  std::optional<std::string> Operator;
  std::optional<std::string> Note;
  std::string Reason;
};

// Why the chain of records breaks at a record.
enum class TChainFault {
  Changed,   // its fields no longer give the digest written with it
  NoDigest,  // it has none, though records before it have: put in by another program
  Unlinked,  // the record before it now is not the one it was written after
  Missing,   // records between it and the one before it were removed before it was written
};

// "changed", "no_digest", "unlinked", "missing": for JSON.
const char* ChainFaultWord(TChainFault fault);

struct TChainBreak {
  int64_t Id = 0;  // the first record that breaks the chain
  TChainFault Fault = TChainFault::Changed;
  std::string Why;  // English, naming the record
};

// What following the chain found.
struct TChainCheck {
  int64_t Records = 0;    // the records checked
  int64_t Unchained = 0;  // of them, those written before the chain began (no digest)
  int64_t LastId = 0;     // the last record checked, and the digest it passes on
  std::string LastDigest;
  std::optional<TChainBreak> Break;  // the first break; none when intact
};

// What a journal may do with its file.
enum class TJournalAccess {
  ReadWrite,  // read, and add records: the file and its folder are made at the first
  ReadOnly,   // read only: the file is opened read-only, and nothing is ever written to it
};

class TJournal {
 public:
  // Program and version stamp every record this journal writes. Touches no file.
  TJournal(std::string path, std::string program, std::string version,
           TJournalAccess access = TJournalAccess::ReadWrite);
  // A journal that is only read, for listing records and printing certificates, so that
  // whoever may only read the file can: a supervisor reading an operator's journal, a backup on
  // read-only media. Its Record and Amend refuse.
  static TJournal Reader(std::string path);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  const std::string& Path() const { return File; }

  // Adds the record; time, offset, program, version, computer and user are stamped where left
  // unset. Never throws: a journal that cannot be written is the result's Reason.
  TRecordResult Record(TCalibrationRecord record) noexcept;
  // Adds an amendment of the calibration record id belongs to, stamped as a record of its own
  // (who corrected, when): the calibration as it stands with the fields given. Refused (the
  // result's Refused) when it would change nothing.
  TRecordResult Amend(int64_t id, const TAmendment& amendment) noexcept;
  // Adds the records in one transaction, each stamped and chained as Record does it: records
  // brought in together, which a transaction each would cost a synchronised write each. The
  // result names the last; none is kept when one fails.
  TRecordResult RecordAll(std::vector<TCalibrationRecord> records) noexcept;

  // Newest first. A journal not yet written reads as empty. Throw EJournalError. SQLite reads
  // a journal (WAL) read-only where it may make the index file beside it (records.sqlite-shm),
  // or finds it there already; on a read-only file system, where nobody can change the file, it
  // is read as it stands; elsewhere the error says why it cannot be read.
  void ForEach(const TRecordFilter& filter,
               const std::function<void(const TCalibrationRecord&)>& each);
  std::vector<TCalibrationRecord> Read(const TRecordFilter& filter = {});
  std::optional<TCalibrationRecord> Find(int64_t id);

  // Each calibration once, newest first by its own time, in its current state: its corrections
  // applied and CorrectedBy the last of them (Corrections.h). The amendments themselves are not
  // listed: Read and ForEach give every record as written. The filters apply to that state, so
  // a vehicle corrected away no longer matches the vehicle it was written with.
  void ForEachCurrent(const TRecordFilter& filter,
                      const std::function<void(const TCalibrationRecord&)>& each);
  std::vector<TCalibrationRecord> ReadCurrent(const TRecordFilter& filter = {});
  // The calibration a record belongs to (its own id, or one of its corrections'), with its
  // corrections; none when there is no such record.
  std::optional<TCalibration> Calibration(int64_t id);

  // Follows the chain in the order the records were written, from the record `from` (or the
  // first after it) through `to`: each record's digest taken again from its fields against the
  // one written with it, and its PreviousDigest against the record before it now; then the
  // record after `to`, if any, against `to`'s. Stops at the first break. Records written before
  // the chain began are counted and passed. Throws EJournalError.
  TChainCheck VerifyChain(int64_t from = 1, int64_t to = INT64_MAX);

 private:
  // The outbox keeps its state in the same file, over the same connection.
  friend class TOutbox;
  TSqlite& WritableSql();
  TSqlite* ReadableSql();  // null while there is no journal to read

  struct TDb;
  TDb& Writable();
  TDb* Readable();
  std::unique_ptr<TDb> OpenToRead();
  TRecordResult Insert(TDb& db, TCalibrationRecord& record);

  std::string File;
  std::string Program;
  std::string Version;
  TJournalAccess Access;
  std::unique_ptr<TDb> Db;
  bool DbWritable = false;
};
