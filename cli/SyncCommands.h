// vestrel-cli and the workshop's server: the records sent after each command that kept one
// (briefly, after its result is out), `records sync` that sends every record waiting and holds
// those sent against the server's copies, `server init`, and `records --from-server`.
#pragma once

#include "CommandRun.h"

// Documented in the help; scripts and cron jobs test them.
enum TSyncExit : int {
  ExitChangedAfterSent = 65,   // records sync: a record sent was changed in the journal after
  ExitServerUnavailable = 69,  // the server could not be reached (or refused TLS)
  ExitServerRefused = 77,      // it refused this role: its login, a privilege, no workshop
  ExitServerSettings = 78,     // no server named, a URL that cannot be used, broken settings
};

inline constexpr double DefaultSendTimeoutS = 2;

// records sync: everything waiting sent and waited for, then the records sent checked.
int SyncRecords(const TCliOptions& options, TOutput& out);
// server init: the server's schema made or brought up to this program's.
int InitServer(const TCliOptions& options, TOutput& out);
// server alone: which of its commands to run.
int ServerCommandMissing(const TCliOptions& options, TOutput& out);
// records --from-server: what the server holds that the role may read, as records lists it.
int ListServerRecords(const TCliOptions& options, TOutput& out);
// After a command that kept a record: what is waiting sent for at most --send-timeout, unless
// no server is named or the last contact failed less than a while ago. Never changes the
// command's outcome; what goes wrong is a line on standard error.
void SendAfterCommand(const TCliOptions& options, TOutput& out);
