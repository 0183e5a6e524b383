// The journal's outbox carried to the workshop's server: every record waiting, oldest first,
// each once (the server keeps the first copy under a record's identity and says what it holds
// of any other), each marked sent in the journal once the server has it. Driven by the
// connection's Advance(), so the window sends from its event loop and vestrel-cli from poll()
// on the same code; the blocking helpers below are vestrel-cli's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connection.h"
#include "Journal.h"
#include "Outbox.h"

// After a failed contact the server is left alone this long, so that a batch of commands with
// the server away pays for one try, not one each.
inline constexpr std::chrono::seconds ServerRetryAfter{30};

struct TSendSummary {
  int64_t Added = 0;         // records the server had none of
  int64_t AlreadyThere = 0;  // records it had already, same digest (sent by a process killed
                             // before it marked them)
  std::vector<TSendProblem> Problems;  // found this time: never sent again
  TServerError Error;                  // the contact failed, or the journal did
  bool Finished = false;               // nothing left to send (or the contact failed)
  int64_t Waiting = 0;                 // left in the outbox afterwards
};

class TOutboxSender {
 public:
  // workshop: the station's, as its settings name it; empty: the server's word for the login
  // role (vestrel.workshop_member), asked first.
  TOutboxSender(TServerConnection& connection, TJournal& journal, std::string workshop);
  ~TOutboxSender();  // what the server took is marked; replies still to come are dropped
  TOutboxSender(const TOutboxSender&) = delete;
  TOutboxSender& operator=(const TOutboxSender&) = delete;

  // Starts sending (connecting if need be, again after a failure); `done` is called from the
  // connection's Advance() once nothing is left or the contact failed. Never blocks on the
  // server; reads and writes the journal.
  void Start(std::function<void(const TSendSummary&)> done);
  bool Sending() const;
  // So far, or at the end.
  const TSendSummary& Summary() const;
  // What the server took and is not yet marked in the journal, marked now.
  void Flush();

 private:
  struct TImpl;
  std::shared_ptr<TImpl> Impl;
};

// Sends until nothing is left, the contact fails or `until` comes. A contact that made no
// progress before `until` counts as failed, and the journal keeps it as such.
TSendSummary SendAndWait(TServerConnection& connection, TJournal& journal,
                         const std::string& workshop,
                         std::optional<TServerClock::time_point> until = std::nullopt);

// A record sent whose server copy is not the record as the journal holds it now.
struct TSentMismatch {
  int64_t Id = 0;
  std::string JournalDigest;  // empty: the journal has no such record any more
  std::string ServerDigest;   // empty: the server holds no such record (it is sent again)
};

// The records sent set against the server's copies of this station's records: a journal
// changed by hand after sending names each record changed. Records the server lost are marked
// to be sent again. Blocking; Error set when the server could not be asked.
struct TVerifySummary {
  int64_t Checked = 0;
  std::vector<TSentMismatch> Mismatches;
  int64_t Resent = 0;  // marked waiting again: the server lost them
  TServerError Error;
};
TVerifySummary VerifySentAndWait(TServerConnection& connection, TJournal& journal);

int64_t NowUtcMs();
