// Why the server could not be used, in a form a program can put into its own words: the window's
// status line, vestrel-cli's exit code, the outbox's choice between trying again later and
// telling someone. libpq's own message is kept beside it, English and whole.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

enum class TServerFault {
  None,
  CannotReach,     // no such host, nothing listening, no answer in time, the connection lost
  TlsRefused,      // no TLS, or a certificate that does not prove the server is the one named
  Authentication,  // the server refused this role: password, pg_hba.conf, no such role
  Permission,      // connected, but the role may not do that (privileges, row-level security)
  NewerSchema,     // the server's schema is of a newer program's
  Other,           // the message is all there is
};

// A short English name of the fault: "cannot reach", "TLS refused", "authentication",
// "permission", "newer schema", "other".
const char* FaultWord(TServerFault fault);

struct TServerError {
  TServerFault Fault = TServerFault::None;
  std::string Message;   // libpq's or the server's words, trailing newlines trimmed
  std::string SqlState;  // the server's SQLSTATE ("42501"), when it gave one

  explicit operator bool() const { return Fault != TServerFault::None; }
};

// A server error where an answer was expected (the blocking helpers, ServerInit).
class EServerError : public std::runtime_error {
 public:
  explicit EServerError(TServerError error)
      : std::runtime_error(error.Message), Error(std::move(error)) {}
  TServerFault Fault() const { return Error.Fault; }
  TServerError Error;
};

// How far a connection attempt had got when it failed, from libpq's PQstatus().
enum class TConnectPhase { Reaching, Tls, Authenticating, Settled };

// What a failed connection attempt's message means; the phase decides where the words do not
// (libpq's messages are translated where its translations are installed).
TServerFault ConnectFault(const std::string& message, TConnectPhase phase);
// What a failed command's SQLSTATE means ("08006" the connection, "42501" a privilege); an
// empty one is a connection gone.
TServerFault CommandFault(const std::string& sqlState);
