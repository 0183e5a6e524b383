/*
 * Keeps each record's send state as a row of the outbox table, and the last contact with the
 * server in server_contact. A row waits while its sent_at_ms and problem are both NULL; a sender
 * pages through such rows with Waiting, then settles them with MarkSent or MarkProblem. The calls
 * that only read go through ReadableSql and give an empty answer when there is no journal, while
 * Waiting and the marking calls go through WritableSql.
 */
#include "Outbox.h"

#include "Sqlite.h"

namespace {

// A journal read before its next write may be of a schema without the outbox.
bool HasOutbox(TSqlite& db) {
  TStatement s(db.Handle(), "SELECT count(*) FROM sqlite_schema WHERE name = 'outbox'");
  // A count without GROUP BY gives one row even when nothing matches, so there is a value to read.
  s.Step();
  return s.Int(0) > 0;
}

// Folds "no journal" and "no outbox table" into one null. WaitingCount does without it because its
// answers to the two differ.
TSqlite* Readable(TSqlite* db) {
  if (db == nullptr || !HasOutbox(*db)) return nullptr;
  return db;
}

}  // namespace

const char* SendStateWord(TSendState state) {
  switch (state) {
    case TSendState::Waiting:
      return "waiting";
    case TSendState::Sent:
      return "sent";
    case TSendState::Problem:
      break;
  }
  return "problem";
}

std::string TOutbox::Station() {
  // Read where it is there already, so that a reader of the journal can name its station.
  TSqlite* readable = Readable(Journal.ReadableSql());
  // The outbox table stands as the sign that station_identity is there too; without it this call
  // may write.
  TSqlite& db = readable != nullptr ? *readable : Journal.WritableSql();
  TStatement s(db.Handle(), "SELECT uuid FROM station_identity");
  if (!s.Step())
    throw EJournalError("the calibration journal " + Journal.Path() +
                        " has lost its station identity");
  return s.Text(0);
}

// Paging goes by id, not by offset, so rows marked between calls shift nothing: with 3, 5 and 8
// waiting, after = 3 and limit = 1 give 5.
std::vector<int64_t> TOutbox::Waiting(int64_t after, size_t limit) {
  TSqlite& db = Journal.WritableSql();
  TStatement s(db.Handle(),
               "SELECT record FROM outbox WHERE sent_at_ms IS NULL AND problem IS NULL AND "
               "record > :after ORDER BY record LIMIT :limit");
  s.Bind(":after", after);
  s.Bind(":limit", static_cast<int64_t>(limit));
  std::vector<int64_t> ids;
  while (s.Step()) ids.push_back(s.Int(0));
  return ids;
}

int64_t TOutbox::WaitingCount() {
  TSqlite* db = Journal.ReadableSql();
  if (db == nullptr) return 0;
  // Without an outbox no record has been marked, so all count: 12 records give 12.
  if (!HasOutbox(*db)) return db->Number("SELECT count(*) FROM calibration_record");
  return db->Number("SELECT count(*) FROM outbox WHERE sent_at_ms IS NULL AND problem IS NULL");
}

// Without an outbox the map is empty, so an id missing from it then means waiting.
std::unordered_map<int64_t, TSendState> TOutbox::States() {
  std::unordered_map<int64_t, TSendState> states;
  TSqlite* db = Readable(Journal.ReadableSql());
  if (db == nullptr) return states;
  TStatement s(db->Handle(),
               "SELECT record, sent_at_ms IS NOT NULL, problem IS NOT NULL FROM outbox");
  // Problem is tested first because MarkProblem leaves sent_at_ms alone: a row with both set is a
  // Problem.
  while (s.Step())
    states[s.Int(0)] = s.Int(2) != 0   ? TSendState::Problem
                       : s.Int(1) != 0 ? TSendState::Sent
                                       : TSendState::Waiting;
  return states;
}

void TOutbox::MarkSent(std::span<const TSentMark> sent, int64_t nowMs) {
  // Leaves before WritableSql, so an empty batch does not touch the journal.
  if (sent.empty()) return;
  TSqlite& db = Journal.WritableSql();
  TTransaction t(db);
  for (const TSentMark& m : sent) {
    TStatement s(db.Handle(),
                 "UPDATE outbox SET sent_at_ms = :now, sent_digest = :digest WHERE record = :id");
    s.Bind(":now", nowMs);
    s.Bind(":digest", std::string_view(m.Digest));
    s.Bind(":id", m.Id);
    s.Step();
  }
  t.Commit();
}

void TOutbox::MarkProblem(const TSendProblem& p) {
  TSqlite& db = Journal.WritableSql();
  TStatement s(db.Handle(),
               "UPDATE outbox SET problem = :problem, server_digest = :server WHERE record = :id");
  s.Bind(":problem", std::string_view(p.Problem));
  // An absent digest is kept as NULL, which Problems turns back into an empty string.
  if (p.ServerDigest.empty())
    s.BindNull(":server");
  else
    s.Bind(":server", std::string_view(p.ServerDigest));
  s.Bind(":id", p.Id);
  s.Step();
}

// The problem column stays, so a record that has one is still passed over by Waiting.
void TOutbox::MarkWaiting(int64_t id) {
  TSqlite& db = Journal.WritableSql();
  TStatement s(db.Handle(),
               "UPDATE outbox SET sent_at_ms = NULL, sent_digest = NULL WHERE record = :id");
  s.Bind(":id", id);
  s.Step();
}

// Goes by sent_at_ms alone, so it also lists sent records that States shows as Problem.
std::vector<TSentMark> TOutbox::Sent() {
  std::vector<TSentMark> sent;
  TSqlite* db = Readable(Journal.ReadableSql());
  if (db == nullptr) return sent;
  TStatement s(
      db->Handle(),
      "SELECT record, sent_digest FROM outbox WHERE sent_at_ms IS NOT NULL ORDER BY record");
  while (s.Step()) sent.push_back({s.Int(0), s.Text(1)});
  return sent;
}

std::vector<TSendProblem> TOutbox::Problems() {
  std::vector<TSendProblem> problems;
  TSqlite* db = Readable(Journal.ReadableSql());
  if (db == nullptr) return problems;
  TStatement s(db->Handle(),
               "SELECT record, problem, coalesce(server_digest, '') FROM outbox "
               "WHERE problem IS NOT NULL ORDER BY record");
  while (s.Step()) problems.push_back({s.Int(0), s.Text(1), "", s.Text(2)});
  return problems;
}

TServerContact TOutbox::Contact() {
  TServerContact c;
  TSqlite* db = Readable(Journal.ReadableSql());
  if (db == nullptr) return c;
  TStatement s(db->Handle(),
               "SELECT last_contact_ms, failed_at_ms, coalesce(failure, '') FROM server_contact");
  if (!s.Step()) return c;
  if (!s.IsNull(0)) c.LastContactMs = s.Int(0);
  if (!s.IsNull(1)) c.FailedAtMs = s.Int(1);
  c.Failure = s.Text(2);
  return c;
}

// Clearing the failure keeps a stored one later than the last contact: ContactMade(1000) then
// ContactFailed(5000) leaves both times, and ContactMade(9000) leaves only 9000.
void TOutbox::ContactMade(int64_t nowMs) {
  TSqlite& db = Journal.WritableSql();
  TStatement s(db.Handle(),
               "UPDATE server_contact SET last_contact_ms = :now, failed_at_ms = NULL, "
               "failure = NULL");
  s.Bind(":now", nowMs);
  s.Step();
}

void TOutbox::ContactFailed(int64_t nowMs, const std::string& why) {
  TSqlite& db = Journal.WritableSql();
  // last_contact_ms is kept. An UPDATE adds no row, so the table must already hold one.
  TStatement s(db.Handle(), "UPDATE server_contact SET failed_at_ms = :now, failure = :why");
  s.Bind(":now", nowMs);
  s.Bind(":why", std::string_view(why));
  s.Step();
}
