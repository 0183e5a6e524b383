/*
 * Uploads the records waiting in the journal's outbox one at a time, and can later compare what
 * was sent with what the server holds. A run is a chain of callbacks: Start leads to Begin, which
 * finds the station and workshop, then Next sends one record and Outcome handles its reply and
 * calls Next again, until Finish reports the summary. Accepted records collect as marks in memory
 * and reach the journal in batches, so Flush has to run before the sender goes. SendAndWait drives
 * this chain on the calling thread.
 */
#include "OutboxSend.h"

#include <deque>
#include <map>

#include "Digest.h"
#include "RecordUpload.h"

namespace {

// Records read from the outbox at a time, and marks written to it at a time: a transaction a
// record would cost a disk flush each.
constexpr size_t ReadAhead = 500;
constexpr size_t MarkBatch = 200;

// Other marks a failure on this side, which Finish doesn't record as failed contact with the
// server.
TServerError JournalFailure(const std::exception& e) { return {TServerFault::Other, e.what(), ""}; }

}  // namespace

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Shared so that callbacks given to the connection can hold a weak pointer: a reply that comes
// after the sender is destroyed finds nothing and does nothing.
struct TOutboxSender::TImpl : std::enable_shared_from_this<TImpl> {
  TServerConnection& Connection;
  TJournal& Journal;
  TOutbox Outbox;
  std::string Workshop;
  std::string Station;
  std::function<void(const TSendSummary&)> Done;
  TSendSummary Summary;
  std::deque<int64_t> Queue;
  // The last id taken from the queue, where the next read of the outbox starts. Records sent but
  // not yet marked in the journal are thus not taken twice in one run.
  int64_t LastId = 0;
  std::vector<TSentMark> Marks;
  bool Active = false;

  TImpl(TServerConnection& c, TJournal& j, std::string workshop)
      : Connection(c), Journal(j), Outbox(j), Workshop(std::move(workshop)) {}

  // Marks are cleared only after the write succeeds; if it throws they stay for a later Flush.
  void Flush() {
    if (Marks.empty()) return;
    Outbox.MarkSent(Marks, NowUtcMs());
    Marks.clear();
  }

  // Ends a run once: Active drops first, so a late reply or second call does nothing, and
  // Sending() is already false when Done is called.
  void Finish(TServerError error) {
    if (!Active) return;
    Active = false;
    try {
      Flush();
      if (error && error.Fault != TServerFault::Other && error.Fault != TServerFault::NewerSchema)
        Outbox.ContactFailed(NowUtcMs(), error.Message);
      else if (!error)
        Outbox.ContactMade(NowUtcMs());
      Summary.Waiting = Outbox.WaitingCount();
    } catch (const std::exception& e) {
      // An earlier error is kept, since it is what stopped the run.
      if (!error) error = JournalFailure(e);
    }
    Summary.Error = std::move(error);
    Summary.Finished = true;
    if (Done) Done(Summary);
  }

  // Starts one upload and returns; the loop goes round only for ids the journal no longer has.
  // With 7 and 8 queued and 7 missing, LastId becomes 7, then 8 is sent.
  void Next() {
    try {
      for (;;) {
        if (Queue.empty()) {
          for (int64_t id : Outbox.Waiting(LastId, ReadAhead)) Queue.push_back(id);
          if (Queue.empty()) return Finish({});
        }
        const int64_t id = Queue.front();
        Queue.pop_front();
        LastId = id;
        const std::optional<TCalibrationRecord> record = Journal.Find(id);
        if (!record) continue;
        TServerRecord s{Station, Workshop, RecordDigest(*record), *record};
        std::weak_ptr<TImpl> self = weak_from_this();
        UploadRecord(Connection, s, [self, id, digest = s.Digest](TUploadResult r) {
          if (auto me = self.lock()) me->Outcome(id, digest, std::move(r));
        });
        return;
      }
    } catch (const std::exception& e) {
      Finish(JournalFailure(e));
    }
  }

  void Outcome(int64_t id, const std::string& digest, TUploadResult r) {
    if (!Active) return;
    try {
      switch (r.Outcome) {
        case TUploadOutcome::Added:
          ++Summary.Added;
          Marks.push_back({id, digest});
          break;
        case TUploadOutcome::AlreadyThere:
          ++Summary.AlreadyThere;
          Marks.push_back({id, digest});
          break;
        case TUploadOutcome::DigestDiffers:
        case TUploadOutcome::HeldElsewhere: {
          // Writes the earlier acceptances first, so they are stored even if recording the problem
          // throws.
          Flush();
          TSendProblem p{id, UploadWord(r.Outcome), digest, r.StoredDigest};
          Outbox.MarkProblem(p);
          Summary.Problems.push_back(std::move(p));
          break;
        }
        case TUploadOutcome::Failed:
          // The record gets no mark, so it stays waiting for another run.
          return Finish(r.Error);
      }
      // With 450 records accepted and no problems, marks are written at 200 and 400, and Finish
      // writes the last 50.
      if (Marks.size() >= MarkBatch) Flush();
    } catch (const std::exception& e) {
      return Finish(JournalFailure(e));
    }
    Next();
  }

  void Begin() {
    try {
      Station = Outbox.Station();
    } catch (const std::exception& e) {
      // Finish ignores an inactive sender, so without this the failure would never reach Done.
      Active = true;
      return Finish(JournalFailure(e));
    }
    Active = true;
    // A query on a failed connection only gets the old failure back; a closed one is started by
    // the query itself.
    if (Connection.State() == TServerState::Failed) Connection.Connect();
    if (!Workshop.empty()) return Next();
    std::weak_ptr<TImpl> self = weak_from_this();
    Connection.Query(
        "SELECT workshop FROM vestrel.workshop_member WHERE role_name = current_user", {},
        [self](TServerResult r) {
          auto me = self.lock();
          if (!me || !me->Active) return;
          if (!r.Ok()) return me->Finish(r.Error());
          if (r.Rows() == 0)
            return me->Finish({TServerFault::Permission,
                               "this login role belongs to no workshop on the server: the "
                               "database's owner adds it to vestrel.workshop_member",
                               ""});
          // Kept for later runs, which then skip this query.
          me->Workshop = r.Value(0, 0).value_or("");
          me->Next();
        });
  }
};

TOutboxSender::TOutboxSender(TServerConnection& connection, TJournal& journal, std::string workshop)
    : Impl(std::make_shared<TImpl>(connection, journal, std::move(workshop))) {}

TOutboxSender::~TOutboxSender() {
  try {
    Impl->Flush();
  } catch (const std::exception&) {
    // Sent again next time, and found already there.
  }
}

// Ignored during a run, its callback dropped. The callback may come before Start returns, for
// instance when the workshop is known and nothing is waiting.
void TOutboxSender::Start(std::function<void(const TSendSummary&)> done) {
  if (Impl->Active) return;
  Impl->Done = std::move(done);
  Impl->Summary = {};
  Impl->Queue.clear();
  Impl->LastId = 0;
  Impl->Begin();
}

bool TOutboxSender::Sending() const { return Impl->Active; }
const TSendSummary& TOutboxSender::Summary() const { return Impl->Summary; }
void TOutboxSender::Flush() { Impl->Flush(); }

TSendSummary SendAndWait(TServerConnection& connection, TJournal& journal,
                         const std::string& workshop,
                         std::optional<TServerClock::time_point> until) {
  TOutboxSender sender(connection, journal, workshop);
  bool done = false;
  sender.Start([&done](const TSendSummary&) { done = true; });
  if (!done)
    RunUntil(
        connection, [&] { return done; }, until);
  if (done) return sender.Summary();
  // The connection gave out, or the time did.
  TSendSummary s = sender.Summary();
  TOutbox outbox(journal);
  // Busy counts as contact, because a query goes out only once connected. If time runs out after
  // two records were added, the summary has no error and the rest show as waiting.
  const bool progressed = s.Added + s.AlreadyThere > 0 || connection.State() == TServerState::Busy;
  try {
    sender.Flush();
    if (connection.State() == TServerState::Failed) {
      s.Error = connection.Error();
    } else if (!progressed) {
      s.Error = {TServerFault::CannotReach,
                 "the server " + connection.Url().Where() + " did not answer in time", ""};
    }
    if (s.Error)
      outbox.ContactFailed(NowUtcMs(), s.Error.Message);
    else
      outbox.ContactMade(NowUtcMs());
    s.Waiting = outbox.WaitingCount();
  } catch (const std::exception& e) {
    if (!s.Error) s.Error = JournalFailure(e);
  }
  return s;
}

// Compares three digests for each sent record: the one marked at sending, the journal's now and
// the server's.
TVerifySummary VerifySentAndWait(TServerConnection& connection, TJournal& journal) {
  TVerifySummary v;
  TOutbox outbox(journal);
  try {
    const std::string station = outbox.Station();
    const TServerResult r = QueryAndWait(
        connection,
        "SELECT id, digest FROM vestrel.calibration_record WHERE station = $1::uuid ORDER BY id",
        {station});
    if (!r.Ok()) {
      v.Error = r.Error();
      return v;
    }
    std::map<int64_t, std::string> server;
    for (int i = 0; i < r.Rows(); ++i)
      server[std::stoll(r.Value(i, 0).value_or("0"))] = r.Value(i, 1).value_or("");
    for (const TSentMark& sent : outbox.Sent()) {
      ++v.Checked;
      const std::optional<TCalibrationRecord> now = journal.Find(sent.Id);
      const std::string digest = now ? RecordDigest(*now) : "";
      const auto held = server.find(sent.Id);
      if (held == server.end()) {
        // Its copy is gone (a server restored from an older backup): it goes again, unless the
        // journal changed too, which is then said.
        if (digest == sent.Digest) {
          outbox.MarkWaiting(sent.Id);
          ++v.Resent;
        } else {
          v.Mismatches.push_back({sent.Id, digest, ""});
        }
        continue;
      }
      // Checked against the journal as it is now, so a change on either side since sending shows
      // up.
      if (held->second != digest) v.Mismatches.push_back({sent.Id, digest, held->second});
    }
  } catch (const std::exception& e) {
    v.Error = JournalFailure(e);
  }
  return v;
}
