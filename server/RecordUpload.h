// One record sent to the server under its global identity (the journal's station UUID and the
// record's own id there), added only if the server has none under it. What the server already
// holds is compared by digest and never overwritten: another digest means the journal changed
// after it sent the record.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Connection.h"
#include "Record.h"

struct TServerRecord {
  std::string Station;   // the journal's station identity, a UUID as text
  std::string Workshop;  // the station's workshop, as its settings name it
  std::string Digest;    // the record's digest as its journal computes it, 64 lowercase hex
  // Its fields; Record.Id is its id in the journal, Record.Amends a record of the same journal.
  TCalibrationRecord Record;
};

// The server's column for a column of the journal's record table (Fields.h's Column): the same
// name, but where the server's table already has it for something else (`station` is the
// journal's identity there, `digest` the one the record was sent under) or names the record an
// amendment corrects with the station beside it.
std::string ServerColumnOf(std::string_view journalColumn);

enum class TUploadOutcome {
  Added,          // the server had none under that identity: it has this one now
  AlreadyThere,   // it had it, with the same digest (sent before): nothing to do
  DigestDiffers,  // it has another record under that identity: the journal changed after
  HeldElsewhere,  // the identity is taken by a record this role may not read (another
                  // workshop's: the same station UUID in two workshops)
  Failed,         // Error says why; nothing is known of the server's copy
};

struct TUploadResult {
  TUploadOutcome Outcome = TUploadOutcome::Failed;
  std::string StoredDigest;  // DigestDiffers: the digest the server keeps
  TServerError Error;        // Failed
};

// "added", "already-there", "digest-differs", "held-elsewhere", "failed".
const char* UploadWord(TUploadOutcome outcome);

// Sends the record; `done` is called from the connection's Advance() with the outcome (which
// may take a second query, when the server's copy was not yet to be seen).
void UploadRecord(TServerConnection& connection, const TServerRecord& record,
                  std::function<void(TUploadResult)> done);
// The same, waiting for the outcome on this thread (vestrel-cli).
TUploadResult UploadRecordAndWait(TServerConnection& connection, const TServerRecord& record);
