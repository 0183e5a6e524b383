#include "ServerSchema.h"

#include <algorithm>
#include <cstdlib>
#include <string>

int ServerSchemaVersion() {
  // Each step ends by writing its number; the text's version is the last.
  static const int version = [] {
    const std::string text = ServerSchemaSql();
    const std::string mark = "INSERT INTO vestrel.vestrel_schema (step) VALUES (";
    int last = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      last = std::max(last, std::atoi(text.c_str() + at + mark.size()));
    return last;
  }();
  return version;
}

namespace {

TServerResult Checked(TServerResult result) {
  if (!result.Ok()) throw EServerError(result.Error());
  return result;
}

}  // namespace

int ServerSchemaVersionOf(TServerConnection& connection) {
  // Apart, since a query naming a table that does not exist is refused whole.
  TServerResult present =
      Checked(QueryAndWait(connection, "SELECT to_regclass('vestrel.vestrel_schema') IS NOT NULL"));
  if (present.Value(0, 0) != "t") return 0;
  TServerResult version = Checked(
      QueryAndWait(connection, "SELECT coalesce(max(step), 0) FROM vestrel.vestrel_schema"));
  return std::stoi(version.Value(0, 0).value_or("0"));
}

TServerInitResult ServerInit(TServerConnection& connection) {
  TServerInitResult result;
  result.Before = ServerSchemaVersionOf(connection);
  if (result.Before > ServerSchemaVersion())
    throw EServerError({TServerFault::NewerSchema,
                        "the vestrel schema in this database is of version " +
                            std::to_string(result.Before) + ", newer than this program's (" +
                            std::to_string(ServerSchemaVersion()) +
                            "): it is left as it is for the newer program that made it",
                        ""});
  TServerResult applied = ScriptAndWait(connection, ServerSchemaSql());
  if (!applied.Ok()) {
    // The text's transaction failed where it stopped: ended here, so the connection can go on.
    if (connection.State() == TServerState::Ready) QueryAndWait(connection, "ROLLBACK");
    TServerError error = applied.Error();
    if (error.SqlState == "0A000" && error.Message.find("newer") != std::string::npos)
      error.Fault = TServerFault::NewerSchema;
    throw EServerError(error);
  }
  result.After = ServerSchemaVersionOf(connection);
  return result;
}
