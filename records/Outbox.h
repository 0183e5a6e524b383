// What of the journal is still to go to the workshop's server, and what the server said of what
// went: kept in the journal's own file beside the records, which never change. Every record is
// marked to be sent by the statement that adds it; a sender takes them in order, marks each
// sent under the digest it sent, or the trouble the server found with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Journal.h"

enum class TSendState {
  Waiting,  // not yet sent
  Sent,     // the server holds it, under the digest sent
  Problem,  // the server holds another record under its identity: never sent again
};

// The words the JSON forms use: "waiting", "sent", "problem".
const char* SendStateWord(TSendState state);

// What the server said of a record it would not take as it stands.
struct TSendProblem {
  int64_t Id = 0;
  std::string Problem;       // "digest-differs", "held-elsewhere", "changed-after-sent"
  std::string Digest;        // the journal's digest of the record now
  std::string ServerDigest;  // the server's copy's; empty when it holds none this role may read
};

struct TSentMark {
  int64_t Id = 0;
  std::string Digest;
};

// The last contact with the server, as the last program to try it left it.
struct TServerContact {
  std::optional<int64_t> LastContactMs;  // the last time it answered
  std::optional<int64_t> FailedAtMs;     // the last failed try, when after the last contact
  std::string Failure;                   // why that try failed
};

class TOutbox {
 public:
  // The outbox of that journal, over its connection: the journal is written (made, or brought
  // up to this program's schema) by the calls that write.
  explicit TOutbox(TJournal& journal) : Journal(journal) {}

  // The journal's station identity, a UUID as text; the journal is made if need be.
  std::string Station();
  // The ids of the records waiting, oldest first, after `after`; at most `limit`.
  std::vector<int64_t> Waiting(int64_t after, size_t limit);
  // How many are waiting: 0 for a journal not yet written. Reads only.
  int64_t WaitingCount();
  // Each record's state, for a list that shows it; a journal of an older schema reads as every
  // record waiting (which it is: its next write marks them so). Reads only.
  std::unordered_map<int64_t, TSendState> States();
  // Records sent, in one transaction.
  void MarkSent(std::span<const TSentMark> sent, int64_t nowMs);
  void MarkProblem(const TSendProblem& problem);
  // A record sent that the server no longer holds (restored from an older backup): to go again.
  void MarkWaiting(int64_t id);
  // The records sent and the digest each went with, oldest first.
  std::vector<TSentMark> Sent();
  std::vector<TSendProblem> Problems();

  TServerContact Contact();  // reads only; nothing known for a journal not yet written
  void ContactMade(int64_t nowMs);
  void ContactFailed(int64_t nowMs, const std::string& why);

 private:
  TJournal& Journal;
};
