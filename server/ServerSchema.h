// The server's side of the records: the schema `vestrel-cli server init` makes or upgrades, the
// same text that is installed as /usr/share/vestrel/server-schema.sql for a DBA to read first
// (sql/server-schema.sql, compiled in). Versioned as the journal is: steps applied in order,
// each once, never edited once released.
#pragma once

#include "Connection.h"

// The schema's text, as the installed file has it.
const char* ServerSchemaSql();
// The version that text brings a database to: its last step.
int ServerSchemaVersion();

struct TServerInitResult {
  int Before = 0;  // the database's version before: 0 for none
  int After = 0;
};

// Makes or upgrades the schema over the connection (connecting first if need be), as the
// database's owner, in one transaction; a second run changes nothing. Blocks until done, on
// the connection's own deadlines. Throws EServerError: a newer schema (NewerSchema, left as it
// is), a role that may not (Permission), the connection's faults.
TServerInitResult ServerInit(TServerConnection& connection);

// The version of the schema the connection's database has: 0 for none. Throws EServerError.
int ServerSchemaVersionOf(TServerConnection& connection);
