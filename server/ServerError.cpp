#include "ServerError.h"

#include <array>
#include <string_view>

const char* FaultWord(TServerFault fault) {
  switch (fault) {
    case TServerFault::None:
      return "none";
    case TServerFault::CannotReach:
      return "cannot reach";
    case TServerFault::TlsRefused:
      return "TLS refused";
    case TServerFault::Authentication:
      return "authentication";
    case TServerFault::Permission:
      return "permission";
    case TServerFault::NewerSchema:
      return "newer schema";
    case TServerFault::Other:
      break;
  }
  return "other";
}

namespace {

struct TRule {
  std::string_view Words;
  TServerFault Fault;
};

// libpq's and the server's English words, the more particular first: a database that does not
// exist is no authentication failure, though a role that does not exist is.
constexpr std::array Rules{
    TRule{"password authentication failed", TServerFault::Authentication},
    TRule{"no pg_hba.conf entry", TServerFault::Authentication},
    TRule{"no password supplied", TServerFault::Authentication},
    TRule{"authentication failed", TServerFault::Authentication},
    TRule{"SCRAM", TServerFault::Authentication},
    TRule{"pg_hba.conf rejects connection", TServerFault::Authentication},
    TRule{"certificate", TServerFault::TlsRefused},
    TRule{"SSL", TServerFault::TlsRefused},
    TRule{"TLS", TServerFault::TlsRefused},
    TRule{"permission denied", TServerFault::Permission},
    TRule{"database \"", TServerFault::Other},
    TRule{"role \"", TServerFault::Authentication},
    TRule{"timeout expired", TServerFault::CannotReach},
    TRule{"could not translate host name", TServerFault::CannotReach},
    TRule{"could not connect", TServerFault::CannotReach},
    TRule{"Connection refused", TServerFault::CannotReach},
    TRule{"No route to host", TServerFault::CannotReach},
    TRule{"Network is unreachable", TServerFault::CannotReach},
    TRule{"server closed the connection unexpectedly", TServerFault::CannotReach},
    TRule{"the database system is", TServerFault::CannotReach},  // starting up, shutting down
};

}  // namespace

TServerFault ConnectFault(const std::string& message, TConnectPhase phase) {
  for (const TRule& rule : Rules)
    if (message.find(rule.Words) != std::string::npos) return rule.Fault;
  switch (phase) {
    case TConnectPhase::Reaching:
      return TServerFault::CannotReach;
    case TConnectPhase::Tls:
      return TServerFault::TlsRefused;
    case TConnectPhase::Authenticating:
      return TServerFault::Authentication;
    case TConnectPhase::Settled:
      break;
  }
  return TServerFault::Other;
}

TServerFault CommandFault(const std::string& sqlState) {
  if (sqlState.empty()) return TServerFault::CannotReach;
  const std::string_view cls = std::string_view(sqlState).substr(0, 2);
  // Connection exceptions, and an administrator's or a crash's end of the session (57P01 to
  // 57P03; 57014 is a statement cancelled, an answer of its own).
  if (cls == "08" || sqlState.rfind("57P", 0) == 0) return TServerFault::CannotReach;
  if (cls == "28") return TServerFault::Authentication;
  if (sqlState == "42501") return TServerFault::Permission;
  return TServerFault::Other;
}
