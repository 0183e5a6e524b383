// Where the workshop's server is: the `[server] url` of the settings, VESTREL_SERVER or
// vestrel-cli --server, a libpq connection string (`host=db.oficina.local dbname=vestrel
// user=bancada2`) or URI (`postgresql://bancada2@db.oficina.local/vestrel`), made into what is
// given to libpq: TLS that proves the server's name unless the server is this machine, a
// connection timeout always, and never a password (libpq reads ~/.pgpass and the service file
// itself).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

enum class TUrlPlatform { Unix, Windows };
#ifdef _WIN32
inline constexpr TUrlPlatform ThisPlatform = TUrlPlatform::Windows;
#else
inline constexpr TUrlPlatform ThisPlatform = TUrlPlatform::Unix;
#endif

struct TServerUrlOptions {
  // connect_timeout when neither the URL, its service nor PGCONNECT_TIMEOUT gives one.
  int DefaultConnectTimeoutS = 5;
  // What the server's activity view shows when the URL names no application_name.
  std::string Program;
  // Whose rules: libpq 15 on Windows reads no certificate store, so there a verified
  // connection must name its CA file. The build's own, but for tests.
  TUrlPlatform Platform = ThisPlatform;
};

// One server the connection may try, as libpq would take it: a host name, an address, or a
// Unix socket's folder (empty: libpq's default).
struct TServerTarget {
  std::string Host;
  std::string HostAddr;  // given in the URL: no lookup
  std::string Port;      // empty: libpq's default (5432, PGPORT)
};

struct TServerUrl {
  // Every keyword and value given to libpq, in order: the URL's own, then those added
  // (sslmode, connect_timeout, client_encoding, fallback_application_name).
  std::vector<std::pair<std::string, std::string>> Params;
  // The servers to try in order, as libpq would find them: the URL's host, hostaddr and port
  // lists, else its service's, else the environment's (PGHOST ...), else libpq's defaults.
  std::vector<TServerTarget> Targets;
  // The URL, its service or PGSSLMODE asks for an sslmode that may send in plain text
  // (disable, allow, prefer) to a host over the network: the caller says so each time.
  bool PlainText = false;
  // Every target is this machine: localhost, 127.0.0.0/8, ::1, a Unix socket.
  bool Local = false;
  std::string SslMode;  // in effect: given, or added; empty for a local server left to libpq
  int ConnectTimeoutS = 5;

  std::optional<std::string> Get(const std::string& keyword) const;
  // keyword='value' pairs, quoted as libpq reads them: for libpq's other users (psql) and for
  // messages, since it never holds a password.
  std::string Conninfo() const;
  // "db.oficina.local:5432" (the targets, for a message), "the local server" for the default.
  std::string Where() const;
};

// A URL that cannot be used, in English: what is wrong and what to do.
class EServerUrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws EServerUrlError: not a connection string, a password in it, a timeout of 0 (libpq's
// "for ever"), an unknown sslmode, on Windows a verified connection without its CA file.
TServerUrl ParseServerUrl(const std::string& text, const TServerUrlOptions& options = {});

// What the caller writes on standard error before each plain-text connection.
std::string PlainTextNotice(const TServerUrl& url);

// Whether a host (a name, an address or a socket's folder) is this machine.
bool IsLocalHost(const std::string& host, TUrlPlatform platform = ThisPlatform);
// Whether it is a Unix socket's folder rather than a host.
bool IsSocketPath(const std::string& host, TUrlPlatform platform = ThisPlatform);
// Whether it is a numeric IPv4 or IPv6 address, which needs no lookup.
bool IsNumericAddress(const std::string& host);
