/*
 * Drives a PostgreSQL connection through libpq's asynchronous calls as a state machine. Connect or
 * a first query starts it; the caller then waits on what Wait describes and calls Advance, which
 * takes the step that fits the state: name lookup, connection attempt or queries. Names are looked
 * up on a detached thread, and the addresses found are tried in turn. Queries queue up and go out
 * one at a time, and their results gather in Deliveries until the end of Advance hands them to the
 * replies. The blocking helpers loop over Wait and Advance.
 */
#include "Connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "ServerWait.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace {

// libpq ends its messages with a line feed, which would break the texts that join or extend them.
std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// Tenths are cut, not rounded: 1590 ms reads "1.5 s", and 50 ms reads "0.0 s".
std::string Seconds(std::chrono::milliseconds span) {
  const auto ms = span.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

// The host names of a connection, looked up on a thread of their own. The thread keeps this
// alive: a connection that gives up waiting leaves it to end on its own.
struct TLookup {
  // Filled before the thread starts and left unchanged after, so both sides read it without the
  // lock.
  std::vector<std::string> Names;
  TLookupSignal Signal;
  // Held to write the results and to read Done. Once Done has been seen true under it, the thread
  // writes the maps no more and they can be read without it.
  std::mutex Lock;
  bool Done = false;
  std::map<std::string, std::vector<std::string>> Addresses;
  std::map<std::string, std::string> Errors;
};

// Every address of each name, as libpq would try them (getaddrinfo's order), numerically.
void LookUp(const std::shared_ptr<TLookup>& lookup) {
  const TSocketsInUse sockets;
  std::map<std::string, std::vector<std::string>> found;
  std::map<std::string, std::string> errors;
  for (const std::string& name : lookup->Names) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type given, getaddrinfo does not list an address again for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A name that fails is noted and the others still get their turn: one bad host must not hide a
    // good one.
    if (int error = getaddrinfo(name.c_str(), nullptr, &hints, &list); error != 0) {
      errors[name] = gai_strerror(error);
      continue;
    }
    std::vector<std::string>& addresses = found[name];
    for (const addrinfo* a = list; a; a = a->ai_next) {
      char text[NI_MAXHOST];
      // The numeric form needs no reverse lookup, and libpq takes it as hostaddr.
      if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text, nullptr,
                      0, NI_NUMERICHOST) != 0)
        continue;
      if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
        addresses.emplace_back(text);
    }
    freeaddrinfo(list);
  }
  // The slow work went into local maps, so the lock is held only for the handover and LookupStep
  // does not wait on the network for it.
  const std::lock_guard<std::mutex> hold(lookup->Lock);
  lookup->Addresses = std::move(found);
  lookup->Errors = std::move(errors);
  lookup->Done = true;
  // Raised after Done is set: whoever it wakes finds Done true once the lock is free.
  lookup->Signal.Raise();
}

// One address to try: a target as given, or one of its name's addresses.
struct TEntry {
  std::string Host, HostAddr, Port;
};

std::string Describe(const TEntry& e) {
  std::string text = e.Host.empty() ? (e.HostAddr.empty() ? "the local server" : e.HostAddr)
                                    : "\"" + e.Host + "\"";
  if (!e.Host.empty() && !e.HostAddr.empty()) text += " (" + e.HostAddr + ")";
  if (!e.Port.empty()) text += ", port " + e.Port;
  return text;
}

TConnectPhase PhaseOf(ConnStatusType status) {
  switch (status) {
    case CONNECTION_SSL_STARTUP:
      return TConnectPhase::Tls;
    case CONNECTION_AWAITING_RESPONSE:
    case CONNECTION_AUTH_OK:
      return TConnectPhase::Authenticating;
    case CONNECTION_STARTED:
    case CONNECTION_MADE:
    case CONNECTION_NEEDED:
      return TConnectPhase::Reaching;
    default:
      return TConnectPhase::Settled;
  }
}

// A query waiting or under way. Script picks PQsendQuery, which takes several statements but no
// parameters, so Params is empty then.
struct TQuery {
  std::string Sql;
  std::vector<std::optional<std::string>> Params;
  bool Script = false;
  TServerConnection::TReply Reply;
};

// An answer with the reply it belongs to, set aside so that replies run when a step is over and
// not in the middle of one.
struct TDelivery {
  TServerConnection::TReply Reply;
  TServerResult Result;
};

}  // namespace

// ---- TServerResult

TServerResult::TServerResult(pg_result* adopted) : Result(adopted, &PQclear) {
  // QueryStep passes null when a query ended without giving any result.
  if (!adopted) {
    Err = {TServerFault::CannotReach, "no answer from the server", ""};
    return;
  }
  switch (PQresultStatus(adopted)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return;
    default:
      break;
  }
  // Errors that libpq raises itself carry no SQLSTATE; the code is then empty.
  const char* state = PQresultErrorField(adopted, PG_DIAG_SQLSTATE);
  Err.SqlState = state ? state : "";
  Err.Fault = CommandFault(Err.SqlState);
  Err.Message = TrimEnd(PQresultErrorMessage(adopted));
  if (Err.Message.empty()) Err.Message = PQresStatus(PQresultStatus(adopted));
}

TServerResult TServerResult::Failure(TServerError error) {
  TServerResult r;
  r.Err = std::move(error);
  // An error that counts as none would let this result pass for a success, so it gets a fault.
  if (!r.Err) r.Err.Fault = TServerFault::Other;
  return r;
}

// A failed result counts no rows or columns, which also makes Value give nothing for any cell of
// it.
int TServerResult::Rows() const { return Result && Ok() ? PQntuples(Result.get()) : 0; }
int TServerResult::Columns() const { return Result && Ok() ? PQnfields(Result.get()) : 0; }

int TServerResult::Column(const std::string& name) const {
  // PQfnumber folds an unquoted name to lower case; the quotes make it match "Id" as written. An
  // unknown name gives -1, which Value turns into nothing.
  return Result ? PQfnumber(Result.get(), ("\"" + name + "\"").c_str()) : -1;
}

std::optional<std::string> TServerResult::Value(int row, int column) const {
  // Nothing stands both for a cell outside the result and for an SQL NULL, so a caller who must
  // tell them apart has to check the ranges.
  if (row < 0 || row >= Rows() || column < 0 || column >= Columns()) return std::nullopt;
  if (PQgetisnull(Result.get(), row, column)) return std::nullopt;
  return std::string(PQgetvalue(Result.get(), row, column),
                     static_cast<size_t>(PQgetlength(Result.get(), row, column)));
}

std::optional<std::string> TServerResult::Value(int row, const std::string& column) const {
  return Value(row, Column(column));
}

int64_t TServerResult::Affected() const {
  if (!Result || !Ok()) return 0;
  const char* n = PQcmdTuples(Result.get());
  // The count is an empty string for commands such as CREATE TABLE, which stoll would throw on.
  return n && *n ? std::stoll(n) : 0;
}

// ---- TServerConnection

struct TServerConnection::TImpl {
  TServerUrl Url;
  TConnectionOptions Options;
  TServerState State = TServerState::Closed;
  TServerError Error;
  // Advance holds a copy while it runs replies. The destructor sets the flag to false, which tells
  // Advance that this object is gone.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
  // Goes up when the socket or the lookup signal to wait on changes, so a caller that registered
  // the old one can notice.
  uint64_t Generation = 0;

  // Looking up.
  std::shared_ptr<TLookup> Lookup;
  TServerClock::time_point LookupDeadline;

  // Connecting: the addresses in turn, what became of those tried.
  std::vector<TEntry> Entries;
  size_t Attempt = 0;
  std::vector<TServerError> Failures;
  PGconn* Conn = nullptr;
  int Socket = -1;
  PostgresPollingStatusType Polling = PGRES_POLLING_WRITING;
  TConnectPhase Phase = TConnectPhase::Reaching;
  TServerClock::time_point AttemptDeadline;

  // Queries.
  std::deque<TQuery> Queue;
  std::optional<TQuery> Current;
  std::optional<TServerResult> Answer;  // the current query's, built up as results come
  // True while libpq holds query bytes that the socket has not taken; Wait then asks for writing
  // as well.
  bool Flushing = false;
  TServerClock::time_point QueryDeadline;
  std::deque<TDelivery> Deliveries;

  TImpl(TServerUrl url, TConnectionOptions options)
      : Url(std::move(url)), Options(std::move(options)) {}
  // Queries still waiting are dropped here without a call to their replies.
  ~TImpl() {
    *Alive = false;
    Finish();
  }

  // A setting of 0 or less counts as one second. The span applies to the lookup and again to each
  // address: with 10 s, a lookup and three silent addresses can take up to about 40 s.
  std::chrono::milliseconds ConnectTimeout() const {
    return std::chrono::seconds(std::max(1, Url.ConnectTimeoutS));
  }

  void Finish() {
    // PQfinish closes the socket, so the stored descriptor is cleared in the same step and Wait
    // cannot offer a closed one.
    if (Conn) PQfinish(Conn);
    Conn = nullptr;
    SetSocket(-1);
  }

  void SetSocket(int socket) {
    // The system may give a new attempt the number of the socket just closed. Finish passes -1 in
    // between, so the count moves even then.
    if (socket != Socket) ++Generation;
    Socket = socket;
  }

  void Start() {
    // While connecting or connected, a second call changes nothing. The queue is left alone:
    // queries asked for before the connection stands are sent by Connected.
    if (State != TServerState::Closed && State != TServerState::Failed) return;
    Error = {};
    Failures.clear();
    Entries.clear();
    Attempt = 0;
    std::vector<std::string> names;
    // A name shared by several targets, say with different ports, is looked up once.
    for (const TServerTarget& t : Url.Targets)
      if (NeedsLookup(t) && std::find(names.begin(), names.end(), t.Host) == names.end())
        names.push_back(t.Host);
    if (names.empty()) {
      BuildEntries();
      NextAttempt();
      return;
    }
    try {
      // std::thread throws when the system gives it no thread; caught here, that becomes an
      // ordinary failure that reaches the waiting replies.
      Lookup = std::make_shared<TLookup>();
      Lookup->Names = std::move(names);
      std::thread(LookUp, Lookup).detach();
    } catch (const std::exception& e) {
      Lookup.reset();
      Fail({TServerFault::Other,
            std::string("the server's name could not be looked up: ") + e.what(), ""});
      return;
    }
    ++Generation;
    State = TServerState::LookingUp;
    LookupDeadline = TServerClock::now() + ConnectTimeout();
  }

  bool NeedsLookup(const TServerTarget& t) const {
    return t.HostAddr.empty() && !t.Host.empty() && !IsSocketPath(t.Host) &&
           !IsNumericAddress(t.Host);
  }

  void BuildEntries() {
    for (const TServerTarget& t : Url.Targets) {
      // Lookup is null when no target needed one. This test keeps such targets away from the maps
      // below.
      if (!NeedsLookup(t)) {
        Entries.push_back({t.Host, t.HostAddr, t.Port});
        continue;
      }
      const auto found = Lookup->Addresses.find(t.Host);
      if (found == Lookup->Addresses.end() || found->second.empty()) {
        const auto why = Lookup->Errors.find(t.Host);
        // Only noted, since another target may still connect; the operator sees it if none does.
        Failures.push_back({TServerFault::CannotReach,
                            "could not translate host name \"" + t.Host + "\" to address: " +
                                (why != Lookup->Errors.end() ? why->second : "no address"),
                            ""});
        continue;
      }
      // Each address becomes an attempt with its own deadline. The name goes with it because libpq
      // connects to hostaddr but checks the server's certificate against host.
      for (const std::string& address : found->second) Entries.push_back({t.Host, address, t.Port});
    }
  }

  void LookupStep() {
    bool done;
    {
      const std::lock_guard<std::mutex> hold(Lookup->Lock);
      done = Lookup->Done;
    }
    if (!done) {
      if (TServerClock::now() < LookupDeadline) return;
      // Gathered before the reset, which gives up this side's hold on the names.
      std::string names;
      for (const std::string& n : Lookup->Names)
        names += (names.empty() ? "\"" : ", \"") + n + "\"";
      Lookup.reset();
      ++Generation;
      Fail({TServerFault::CannotReach,
            "the lookup of " + names + " did not end within " + Seconds(ConnectTimeout()), ""});
      return;
    }
    BuildEntries();
    Lookup.reset();
    ++Generation;
    NextAttempt();
  }

  // Starts the next address, or fails with what every one of them said.
  void NextAttempt() {
    while (Attempt < Entries.size()) {
      const TEntry& entry = Entries[Attempt];
      std::vector<const char*> keywords, values;
      // These three are left out and set from the entry below, so libpq gets one address per
      // attempt and the order and deadlines stay with this code.
      for (const auto& [k, v] : Url.Params)
        if (k != "host" && k != "hostaddr" && k != "port") {
          keywords.push_back(k.c_str());
          values.push_back(v.c_str());
        }
      const std::pair<const char*, const std::string*> own[] = {
          {"host", &entry.Host}, {"hostaddr", &entry.HostAddr}, {"port", &entry.Port}};
      for (const auto& [k, v] : own)
        if (!v->empty()) {
          keywords.push_back(k);
          values.push_back(v->c_str());
        }
      keywords.push_back(nullptr);
      values.push_back(nullptr);
      // The 0 keeps libpq from reading dbname as a whole connection string.
      Conn = PQconnectStartParams(keywords.data(), values.data(), 0);
      if (!Conn) {
        Fail({TServerFault::Other, "libpq could not start a connection (out of memory)", ""});
        return;
      }
      // The server's notices ("already exists, skipping") are no news for the operator.
      PQsetNoticeProcessor(
          Conn, [](void*, const char*) {}, nullptr);
      // libpq can refuse at once, for instance over a bad parameter. AttemptFailed moves Attempt
      // on, so the loop goes to the next address.
      if (PQstatus(Conn) == CONNECTION_BAD) {
        AttemptFailed(TServerFault::None, TrimEnd(PQerrorMessage(Conn)));
        continue;
      }
      State = TServerState::Connecting;
      Polling = PGRES_POLLING_WRITING;  // as libpq asks before the first poll
      Phase = TConnectPhase::Reaching;
      SetSocket(PQsocket(Conn));
      AttemptDeadline = TServerClock::now() + ConnectTimeout();
      return;
    }
    // All messages are joined, one per line, and the first fault other than CannotReach wins. If
    // one address is silent and the next refuses the password, the second fault is reported, as
    // that server did answer.
    TServerError error;
    for (const TServerError& f : Failures) {
      if (!error.Message.empty()) error.Message += "\n";
      error.Message += f.Message;
      if (error.Fault == TServerFault::None ||
          (error.Fault == TServerFault::CannotReach && f.Fault != TServerFault::CannotReach))
        error.Fault = f.Fault;
    }
    if (!error) error = {TServerFault::CannotReach, "no address to connect to", ""};
    Fail(error);
  }

  // The attempt under way has failed: noted, and the next address tried. A fault of None is
  // read from the message and the phase.
  void AttemptFailed(TServerFault fault, const std::string& message) {
    if (fault == TServerFault::None) fault = ConnectFault(message, Phase);
    Failures.push_back({fault, message, ""});
    // Frees the connection and with it the buffer behind PQerrorMessage, so callers must pass a
    // copy of that text, as TrimEnd makes.
    Finish();
    // The next attempt is not started here: ConnectStep calls NextAttempt, and within NextAttempt
    // the loop goes round.
    ++Attempt;
  }

  void ConnectStep() {
    if (TServerClock::now() >= AttemptDeadline) {
      AttemptFailed(TServerFault::CannotReach,
                    "connection to server at " + Describe(Entries[Attempt]) +
                        " failed: timeout expired, no answer within " + Seconds(ConnectTimeout()));
      NextAttempt();
      return;
    }
    const bool read = Polling == PGRES_POLLING_READING;
    // Advance may be called before the socket is ready, and PQconnectPoll must wait until it is
    // ready in the direction last asked for, or it could block.
    if (Socket >= 0 && !SocketReady(Socket, read, !read)) return;
    Polling = PQconnectPoll(Conn);
    // libpq may change sockets during a poll, so the descriptor is asked for again after each one.
    SetSocket(PQsocket(Conn));
    switch (Polling) {
      case PGRES_POLLING_OK:
        Connected();
        return;
      case PGRES_POLLING_FAILED:
        AttemptFailed(TServerFault::None, TrimEnd(PQerrorMessage(Conn)));
        NextAttempt();
        return;
      default:
        // Kept for AttemptFailed: after a failure PQstatus says only CONNECTION_BAD, while this
        // still tells how far the attempt got.
        Phase = PhaseOf(PQstatus(Conn));
        return;
    }
  }

  void Connected() {
    // Without this, sending a long query could block until the server takes it; now the rest is
    // left to Flush.
    PQsetnonblocking(Conn, 1);
    Failures.clear();
    State = TServerState::Ready;
    SendNext();
  }

  // Everything waiting gets the failure; the connection is gone.
  void Fail(TServerError error) {
    Finish();
    State = TServerState::Failed;
    Error = std::move(error);
    // The replies are not called here but left to Advance. The current query goes in before the
    // queued ones, so failures arrive in the order of asking.
    if (Current) Deliveries.push_back({std::move(Current->Reply), TServerResult::Failure(Error)});
    Current.reset();
    Answer.reset();
    for (TQuery& q : Queue)
      Deliveries.push_back({std::move(q.Reply), TServerResult::Failure(Error)});
    Queue.clear();
  }

  void FailConnection(const std::string& context) {
    // Read before Fail, which frees the connection that holds the text.
    std::string message = Conn ? TrimEnd(PQerrorMessage(Conn)) : "";
    if (message.empty()) message = context;
    Fail({TServerFault::CannotReach, message, ""});
  }

  void SendNext() {
    // Goes round again only when a query could not be sent; one that is sent leaves Ready and ends
    // the loop.
    while (State == TServerState::Ready && !Queue.empty()) {
      Current = std::move(Queue.front());
      Queue.pop_front();
      int sent;
      if (Current->Script) {
        sent = PQsendQuery(Conn, Current->Sql.c_str());
      } else {
        std::vector<const char*> values;
        // The pointers reach into Current, which stays in place during the call. A missing value
        // becomes a null pointer, which is SQL NULL.
        for (const auto& p : Current->Params) values.push_back(p ? p->c_str() : nullptr);
        // With no types given the server infers them, and values travel as text both ways.
        sent = PQsendQueryParams(Conn, Current->Sql.c_str(), static_cast<int>(values.size()),
                                 nullptr, values.data(), nullptr, nullptr, 0);
      }
      if (!sent) {
        if (PQstatus(Conn) == CONNECTION_BAD) {
          FailConnection("the connection to the server was lost");
          return;
        }
        // The query itself cannot go (libpq's words say why); the connection goes on.
        Deliveries.push_back(
            {std::move(Current->Reply),
             TServerResult::Failure({TServerFault::Other, TrimEnd(PQerrorMessage(Conn)), ""})});
        Current.reset();
        continue;
      }
      // Set before Flush, which may set Failed: the other way round, Busy would cover the failure.
      State = TServerState::Busy;
      // Counted from the sending, not from the asking, and not extended as parts of the answer
      // arrive.
      QueryDeadline = TServerClock::now() + Options.QueryTimeout;
      Answer.reset();
      Flush();
    }
  }

  void Flush() {
    // 0 means all is sent, 1 that some is left, -1 a failure; Flushing therefore ends false after
    // a failure too.
    const int r = PQflush(Conn);
    if (r < 0) FailConnection("the query could not be sent");
    Flushing = r == 1;
  }

  // Connected: what can go is sent, what has come is read, answers are taken.
  void QueryStep() {
    if (State == TServerState::Busy && TServerClock::now() >= QueryDeadline) {
      // The whole connection is given up, and the queued queries with it: kept open, it would
      // still be tied to the unanswered query.
      Fail({TServerFault::CannotReach,
            "the server at " + Peer() + " did not answer within " + Seconds(Options.QueryTimeout),
            ""});
      return;
    }
    // Sending and reading share a step, because a server that is busy writing may take no more
    // until its output is read.
    if (Flushing) {
      Flush();
      if (State == TServerState::Failed) return;
    }
    // Done with no query under way too, so a session that the server ends is noticed while idle.
    if (!PQconsumeInput(Conn)) {
      FailConnection("the connection to the server was lost");
      return;
    }
    while (PGnotify* n = PQnotifies(Conn)) PQfreemem(n);
    // PQgetResult does not block once PQisBusy says no. It must be called until it gives null, or
    // libpq accepts no further query.
    while (State == TServerState::Busy && !PQisBusy(Conn)) {
      PGresult* result = PQgetResult(Conn);
      if (!result) {
        // The query has ended: its answer is the first error, or else its last result.
        Deliveries.push_back(
            {std::move(Current->Reply), Answer ? std::move(*Answer) : TServerResult(nullptr)});
        Current.reset();
        Answer.reset();
        // SendNext works only in Ready and fills Current again, so the state is set and the old
        // query cleared before it.
        State = TServerState::Ready;
        SendNext();
        continue;
      }
      TServerResult part(result);
      // A later result replaces a good one, but an error stays: two good results leave the second,
      // a good one and then an error leave the error.
      if (!Answer || Answer->Ok()) Answer = std::move(part);
    }
    if (PQstatus(Conn) == CONNECTION_BAD) FailConnection("the connection to the server was lost");
  }

  std::string Peer() const {
    if (!Conn) return Url.Where();
    const char* address = PQhostaddr(Conn);
    std::string host = address && *address ? address : (PQhost(Conn) ? PQhost(Conn) : "");
    // Brackets keep the colons of an IPv6 address apart from the one before the port.
    if (host.find(':') != std::string::npos && !IsSocketPath(host)) host = "[" + host + "]";
    const char* port = PQport(Conn);
    return port && *port ? host + ":" + port : host;
  }
};

TServerConnection::TServerConnection(TServerUrl url, TConnectionOptions options)
    : Impl(std::make_unique<TImpl>(std::move(url), std::move(options))) {}

TServerConnection::~TServerConnection() = default;

void TServerConnection::Connect() { Impl->Start(); }

void TServerConnection::Advance() {
  TImpl& c = *Impl;
  switch (c.State) {
    case TServerState::LookingUp:
      c.LookupStep();
      break;
    case TServerState::Connecting:
      c.ConnectStep();
      break;
    case TServerState::Ready:
    case TServerState::Busy:
      c.QueryStep();
      break;
    case TServerState::Closed:
    case TServerState::Failed:
      break;
  }
  // Handed over last, one by one, from a copy: a reply may queue another query, close the
  // connection or destroy it.
  const std::shared_ptr<bool> alive = c.Alive;
  // The flag is tested first, because c refers to a destroyed object once a reply has deleted the
  // connection. A failure that a reply causes by asking for another query is handed over in this
  // same loop.
  while (*alive && !c.Deliveries.empty()) {
    TDelivery d = std::move(c.Deliveries.front());
    c.Deliveries.pop_front();
    if (d.Reply) d.Reply(std::move(d.Result));
  }
}

TServerWait TServerConnection::Wait() const {
  const TImpl& c = *Impl;
  TServerWait w;
  w.Generation = c.Generation;
  switch (c.State) {
    case TServerState::LookingUp:
      w.Lookup = c.Lookup->Signal.Handle();
      w.Deadline = c.LookupDeadline;
      break;
    case TServerState::Connecting:
      w.Socket = c.Socket;
      w.Read = c.Polling == PGRES_POLLING_READING;
      w.Write = !w.Read;
      w.Deadline = c.AttemptDeadline;
      break;
    // No deadline is set here: an idle connection may be waited on without end.
    case TServerState::Ready:
      w.Socket = c.Socket;
      w.Read = true;  // the server may end the session: it is seen at once
      break;
    case TServerState::Busy:
      w.Socket = c.Socket;
      w.Read = true;
      w.Write = c.Flushing;
      w.Deadline = c.QueryDeadline;
      break;
    case TServerState::Closed:
    case TServerState::Failed:
      break;
  }
  // Failures can be queued outside Advance, as by a query on a failed connection. A deadline of
  // now gets Advance called without a wait.
  if (!c.Deliveries.empty()) w.Deadline = TServerClock::now();
  return w;
}

TServerState TServerConnection::State() const { return Impl->State; }
const TServerError& TServerConnection::Error() const { return Impl->Error; }
const TServerUrl& TServerConnection::Url() const { return Impl->Url; }

bool TServerConnection::SslInUse() const {
  // Relies on the order of TServerState's values, so a state added or moved there can change the
  // answer. The test of Conn rules out Failed, where the connection is already freed.
  return Impl->Conn && Impl->State >= TServerState::Ready && PQsslInUse(Impl->Conn) == 1;
}

std::string TServerConnection::Peer() const { return Impl->Peer(); }

void TServerConnection::Query(std::string sql, std::vector<std::optional<std::string>> params,
                              TReply reply) {
  Impl->Queue.push_back({std::move(sql), std::move(params), false, std::move(reply)});
  // A query does not reopen a failed connection; only Connect does. Failing again with the same
  // error moves the new query to Deliveries, so its reply still comes from Advance and not from
  // inside this call.
  if (Impl->State == TServerState::Failed) Impl->Fail(Impl->Error);
  if (Impl->State == TServerState::Closed) Impl->Start();
  if (Impl->State == TServerState::Ready) Impl->SendNext();
}

void TServerConnection::Script(std::string sql, TReply reply) {
  // Takes the same path as Query; the reply gets one answer for the whole script, its first error
  // or its last result.
  Impl->Queue.push_back({std::move(sql), {}, true, std::move(reply)});
  if (Impl->State == TServerState::Failed) Impl->Fail(Impl->Error);
  if (Impl->State == TServerState::Closed) Impl->Start();
  if (Impl->State == TServerState::Ready) Impl->SendNext();
}

bool TServerConnection::Pending() const {
  // Already false while the last reply runs, since Advance takes a delivery off before calling it.
  return !Impl->Queue.empty() || Impl->Current || !Impl->Deliveries.empty();
}

void TServerConnection::Close() {
  TImpl& c = *Impl;
  c.Finish();
  c.Lookup.reset();
  // Counted here as well because Finish notices a change of socket only, and a dropped lookup
  // signal has none.
  ++c.Generation;
  c.Queue.clear();
  c.Current.reset();
  c.Answer.reset();
  // Unlike Fail, closing calls no replies: waiting queries and undelivered answers are simply
  // dropped.
  c.Deliveries.clear();
  c.State = TServerState::Closed;
}

// ---- The blocking helpers

bool RunUntil(TServerConnection& connection, const std::function<bool()>& done,
              std::optional<TServerClock::time_point> until) {
  while (!done()) {
    const TServerWait wait = connection.Wait();
    // A closed or failed connection with nothing left to deliver gives nothing to wait for, and
    // the loop would not end.
    if (wait.Lookup == NullPortHandle && wait.Socket < 0 && !wait.Deadline) return false;
    if (until && TServerClock::now() >= *until) return false;
    WaitOnce(wait, until);
    connection.Advance();
  }
  return true;
}

bool ConnectAndWait(TServerConnection& connection) {
  connection.Connect();
  RunUntil(connection, [&] {
    const TServerState s = connection.State();
    return s != TServerState::LookingUp && s != TServerState::Connecting;
  });
  // Busy counts as connected: a query queued earlier goes out as soon as the connection stands.
  return connection.State() == TServerState::Ready || connection.State() == TServerState::Busy;
}

namespace {

TServerResult Await(TServerConnection& connection,
                    const std::function<void(TServerConnection::TReply)>& ask) {
  // Shared with the reply, which outlives this call if the wait ends first.
  auto answer = std::make_shared<std::optional<TServerResult>>();
  ask([answer](TServerResult r) { *answer = std::move(r); });
  RunUntil(connection, [&] { return answer->has_value(); });
  if (*answer) return std::move(**answer);
  // Reached when the reply of another query closed the connection, which drops this one
  // unanswered.
  return TServerResult::Failure(
      connection.Error() ? connection.Error()
                         : TServerError{TServerFault::Other, "the connection was closed", ""});
}

}  // namespace

TServerResult QueryAndWait(TServerConnection& connection, std::string sql,
                           std::vector<std::optional<std::string>> params) {
  // The captured arguments are moved from, which holds because Await calls this once, before it
  // returns.
  return Await(connection, [&](TServerConnection::TReply reply) {
    connection.Query(std::move(sql), std::move(params), std::move(reply));
  });
}

TServerResult ScriptAndWait(TServerConnection& connection, std::string sql) {
  return Await(connection, [&](TServerConnection::TReply reply) {
    connection.Script(std::move(sql), std::move(reply));
  });
}
