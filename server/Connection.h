// A connection to the workshop's server that never blocks the thread that drives it: the
// window drives it from its event loop (a notifier on the handle Wait() names, a timer for its
// deadline), vestrel-cli from poll() (RunUntil and the helpers below, on the same state
// machine). libpq's non-blocking connect and queries underneath; the host name is looked up on
// a thread of its own, since libpq's lookup blocks, and each address found is tried in turn.
//
// Every wait has a deadline: connect_timeout for the lookup and for each address (libpq's own
// applies only where libpq blocks), the query timeout for an answer. A server that accepts and
// never answers costs no more.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerError.h"
#include "ServerUrl.h"
#include "WaitHandle.h"

struct pg_result;

using TServerClock = std::chrono::steady_clock;

// What the connection waits for: call Advance() when the handle is ready or the deadline has
// come, whichever is first, then ask again, since it changes with each step.
struct TServerWait {
  // The name lookup's handle, signalled once it has ended: a descriptor that turns readable on
  // Linux, an event on Windows. NullPortHandle when no lookup is under way.
  TInputHandle Lookup = NullPortHandle;
  // libpq's socket (on Windows a SOCKET) when there is one, and which way to watch it.
  int Socket = -1;
  bool Read = false;
  bool Write = false;
  // When to call Advance() even if nothing came; in the past when replies are waiting to be
  // handed over. None while the connection sits idle or has ended.
  std::optional<TServerClock::time_point> Deadline;
  // Changes whenever Lookup or Socket is another one (a notifier on the old one is stale,
  // even where the number is the same).
  uint64_t Generation = 0;
};

enum class TServerState {
  Closed,      // not started, or closed by its owner
  LookingUp,   // the host names, on their thread
  Connecting,  // an address, TLS, the login
  Ready,       // connected, nothing asked
  Busy,        // a query on its way or its answer coming
  Failed,      // Error() says why; Connect() tries again
};

// A query's answer, or why there is none. Rows and values as text, as the server sends them.
class TServerResult {
 public:
  TServerResult() = default;
  explicit TServerResult(pg_result* adopted);  // takes libpq's result, and its error if any
  static TServerResult Failure(TServerError error);

  bool Ok() const { return !Err; }
  const TServerError& Error() const { return Err; }
  int Rows() const;
  int Columns() const;
  int Column(const std::string& name) const;  // -1 when there is no such column
  // nullopt for SQL's NULL, and for a row or column out of range.
  std::optional<std::string> Value(int row, int column) const;
  std::optional<std::string> Value(int row, const std::string& column) const;
  int64_t Affected() const;  // rows an INSERT, UPDATE or DELETE touched

 private:
  std::shared_ptr<pg_result> Result;
  TServerError Err;
};

struct TConnectionOptions {
  // How long a query may wait for its answer before the connection is given up.
  std::chrono::milliseconds QueryTimeout{30000};
};

class TServerConnection {
 public:
  // Touches nothing yet.
  explicit TServerConnection(TServerUrl url, TConnectionOptions options = {});
  ~TServerConnection();  // replies not yet handed over are dropped
  TServerConnection(const TServerConnection&) = delete;
  TServerConnection& operator=(const TServerConnection&) = delete;

  // Starts connecting, from Closed or Failed; otherwise nothing. Never blocks.
  void Connect();
  // One step after the wait: what has come is read, what can go is sent, a deadline passed
  // fails the address or the query, and replies are handed over (from here only, never from
  // Query or Connect). A call with nothing ready is harmless. A reply may ask another query,
  // or destroy the connection.
  void Advance();
  TServerWait Wait() const;
  TServerState State() const;
  const TServerError& Error() const;  // when Failed
  const TServerUrl& Url() const;
  // Once connected: whether TLS is in use, and the address it reached ("127.0.0.1:5432").
  bool SslInUse() const;
  std::string Peer() const;

  // Queries go one at a time in the order asked; each reply comes from Advance(). On a Closed
  // connection a query starts the connection; on a Failed one it gets the failure. A failure
  // of the connection ends every query waiting with it.
  using TReply = std::function<void(TServerResult)>;
  // One statement, its parameters as text ($1, $2...; nullopt for NULL).
  void Query(std::string sql, std::vector<std::optional<std::string>> params, TReply reply);
  // Several statements in one text, no parameters (the schema); the first error ends it.
  void Script(std::string sql, TReply reply);
  // A query queued, on its way or answered and not yet handed over.
  bool Pending() const;
  // Gives up the connection and every query waiting, their replies never called.
  void Close();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

// vestrel-cli's way: drives the connection on this thread, waiting on its handle with poll()
// (select() on Windows), until done() holds. False when `until` came first, or when nothing
// is left to wait for (closed or failed, its replies handed over).
bool RunUntil(TServerConnection& connection, const std::function<bool()>& done,
              std::optional<TServerClock::time_point> until = std::nullopt);
// One wait of RunUntil's: until the handle is ready, the wait's deadline or `until`.
void WaitOnce(const TServerWait& wait, std::optional<TServerClock::time_point> until);
// Connects and waits for the outcome: true once connected, else Error() says why.
bool ConnectAndWait(TServerConnection& connection);
// A query and its answer (connecting first if need be).
TServerResult QueryAndWait(TServerConnection& connection, std::string sql,
                           std::vector<std::optional<std::string>> params = {});
TServerResult ScriptAndWait(TServerConnection& connection, std::string sql);
