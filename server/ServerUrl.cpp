/*
 * Turns the server setting into a TServerUrl: the parameters to hand to libpq, the targets they
 * name, and the TLS and timeout decisions. ParseServerUrl lets libpq split the text, then looks
 * keywords up through TEffective, in the URL first, then its service, then the environment. The
 * targets come before TLS, because whether they are all on this machine decides if certificate
 * checking is added. Bad input ends in EServerUrlError, so a returned value has passed these
 * checks. Conninfo() and Where() then write the result out for libpq and for people.
 */
#include "ServerUrl.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace {

using TOptions = std::map<std::string, std::string>;

// A variable that is set but empty counts as not set.
std::optional<std::string> Environment(const char* name) {
  if (const char* value = std::getenv(name); value && *value) return std::string(value);
  return std::nullopt;
}

std::string Trim(const std::string& text) {
  // Text of blanks alone gives an empty string; past that test a last non-blank character surely
  // exists.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// libpq's lists: "a,b,c", an empty item meaning that item's default.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  // Positions are kept, since hosts, addresses and ports are matched by index: "a,,c" gives "a",
  // "" and "c", and empty text gives one empty item.
  for (size_t at = 0;;) {
    const size_t comma = text.find(',', at);
    items.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return items;
}

// The URL's own keywords and values, as libpq reads them, in libpq's order.
std::vector<std::pair<std::string, std::string>> ParseConninfo(const std::string& text) {
  char* error = nullptr;
  // libpq allocates the option array, and PQconninfoFree releases it on every way out, exceptions
  // included.
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
      PQconninfoParse(text.c_str(), &error), &PQconninfoFree);
  if (!parsed) {
    // The message is copied before it is freed, and may be null when libpq ran out of memory.
    std::string why = error ? Trim(error) : "libpq could not read it";
    if (error) PQfreemem(error);
    throw EServerUrlError("the server URL is not a connection string or URI that libpq reads (" +
                          why + ")");
  }
  std::vector<std::pair<std::string, std::string>> given;
  // The array ends at a null keyword and lists every option libpq knows; those the text did not
  // give have a null value and are left out.
  for (const PQconninfoOption* o = parsed.get(); o->keyword; ++o)
    if (o->val) given.emplace_back(o->keyword, o->val);
  return given;
}

// Where libpq looks for a service's definition, in its order: the user's file, then the
// system's. A service found in the first is not looked for in the second.
std::vector<std::string> ServiceFiles() {
  std::vector<std::string> files;
  // PGSERVICEFILE replaces the user's file only; the system's file is still added after it.
  if (auto file = Environment("PGSERVICEFILE")) {
    files.push_back(*file);
  } else {
#ifdef _WIN32
    if (auto appData = Environment("APPDATA"))
      files.push_back(*appData + "\\postgresql\\.pg_service.conf");
#else
    if (auto home = Environment("HOME")) files.push_back(*home + "/.pg_service.conf");
#endif
  }
#ifdef _WIN32
  const std::string sysconf =
      Environment("PGSYSCONFDIR").value_or("C:/Program Files/postgresql/etc");
#else
  const std::string sysconf = Environment("PGSYSCONFDIR").value_or(VESTREL_PG_SYSCONFDIR);
#endif
  files.push_back(sysconf + "/pg_service.conf");
  return files;
}

// The service's keywords, read as libpq will read them when it connects: what the service
// says of the host and of TLS decides what is added here.
TOptions ReadService(const std::string& name) {
  for (const std::string& path : ServiceFiles()) {
    std::ifstream file(path);
    // A file that is missing or cannot be opened is passed over for the next one.
    if (!file) continue;
    TOptions options;
    bool inside = false, found = false;
    for (std::string line; std::getline(file, line);) {
      line = Trim(line);
      if (line.empty() || line[0] == '#') continue;
      if (line.front() == '[') {
        // The next header ends the wanted section, so a later section of the same name in this
        // file is not merged in.
        if (found) break;
        // The name must match exactly: for "work", "[work]" is found but "[ work ]" is not.
        inside = line.back() == ']' && line.substr(1, line.size() - 2) == name;
        found = inside;
        continue;
      }
      if (!inside) continue;
      if (const size_t eq = line.find('='); eq != std::string::npos)
        options[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    // A section found but empty still ends the search. A service found nowhere gives no options
    // and no error here.
    if (found) return options;
  }
  return {};
}

// The environment variable libpq reads for a keyword the URL and the service leave out.
constexpr std::array<std::pair<const char*, const char*>, 7> EnvironmentDefaults{{
    {"host", "PGHOST"},
    {"hostaddr", "PGHOSTADDR"},
    {"port", "PGPORT"},
    {"sslmode", "PGSSLMODE"},
    {"sslrootcert", "PGSSLROOTCERT"},
    {"connect_timeout", "PGCONNECT_TIMEOUT"},
    {"requiressl", "PGREQUIRESSL"},
}};

// Looks keywords up by precedence. It holds references, so both maps must outlive it.
struct TEffective {
  const TOptions& Given;
  const TOptions& Service;
  // What the URL or its service says, which is what the URL asks for.
  std::optional<std::string> Asked(const std::string& keyword) const {
    if (auto it = Given.find(keyword); it != Given.end()) return it->second;
    if (auto it = Service.find(keyword); it != Service.end()) return it->second;
    return std::nullopt;
  }
  // The same, else the environment's, as libpq takes it.
  std::optional<std::string> Value(const std::string& keyword) const {
    if (auto asked = Asked(keyword)) return asked;
    // Only the keywords in the table fall back to the environment; any other gives nothing.
    for (const auto& [key, variable] : EnvironmentDefaults)
      if (keyword == key) return Environment(variable);
    return std::nullopt;
  }
};

// Pairs hosts, addresses and ports by position into one target for each server to try.
std::vector<TServerTarget> Targets(const TEffective& effective) {
  const std::optional<std::string> host = effective.Value("host");
  const std::optional<std::string> hostaddr = effective.Value("hostaddr");
  const std::optional<std::string> port = effective.Value("port");
  const std::vector<std::string> hosts = host ? SplitList(*host) : std::vector<std::string>{};
  const std::vector<std::string> addrs =
      hostaddr ? SplitList(*hostaddr) : std::vector<std::string>{};
  if (!hosts.empty() && !addrs.empty() && hosts.size() != addrs.size())
    throw EServerUrlError("the server URL names " + std::to_string(hosts.size()) + " hosts but " +
                          std::to_string(addrs.size()) +
                          " host addresses: give one address for each host, or none");
  // At least one target, even when nothing is named: that one stands for libpq's default server.
  const size_t count = std::max<size_t>({hosts.size(), addrs.size(), 1});
  const std::vector<std::string> ports = port ? SplitList(*port) : std::vector<std::string>{};
  // One port serves every host, so "a,b" with "5433" gives a:5433 and b:5433; two ports for three
  // hosts are refused.
  if (ports.size() > 1 && ports.size() != count)
    throw EServerUrlError("the server URL names " + std::to_string(ports.size()) + " ports for " +
                          std::to_string(count) +
                          " hosts: give one port for all, or one for each host");
  std::vector<TServerTarget> targets(count);
  for (size_t i = 0; i < count; ++i) {
    if (i < hosts.size()) targets[i].Host = hosts[i];
    if (i < addrs.size()) targets[i].HostAddr = addrs[i];
    if (!ports.empty()) targets[i].Port = ports.size() == 1 ? ports[0] : ports[i];
  }
  return targets;
}

bool TargetIsLocal(const TServerTarget& t, TUrlPlatform platform) {
  if (!t.HostAddr.empty()) return IsLocalHost(t.HostAddr, platform);
  // libpq's default is the local socket on Unix, localhost on Windows.
  return t.Host.empty() || IsLocalHost(t.Host, platform);
}

std::string PasswordAdvice(TUrlPlatform platform) {
  if (platform == TUrlPlatform::Windows)
    return "keep it in %APPDATA%\\postgresql\\pgpass.conf (or the file PGPASSFILE names), "
           "or in a service file (PGSERVICEFILE)";
  return "keep it in ~/.pgpass (or the file PGPASSFILE names), or in a service file "
         "(PGSERVICEFILE)";
}

// An exact match, letter case included: "Require" is not "require".
bool OneOf(const std::string& value, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return value == w; });
}

void Set(std::vector<std::pair<std::string, std::string>>& params, const std::string& keyword,
         const std::string& value) {
  // A keyword already there is replaced in place, so it does not appear twice.
  for (auto& [k, v] : params)
    if (k == keyword) {
      v = value;
      return;
    }
  params.emplace_back(keyword, value);
}

}  // namespace

std::optional<std::string> TServerUrl::Get(const std::string& keyword) const {
  for (const auto& [k, v] : Params)
    if (k == keyword) return v;
  return std::nullopt;
}

// Each value is quoted, which keeps blanks and empty values whole, and a backslash or quote inside
// it gets a backslash before it: it's becomes 'it\'s'.
std::string TServerUrl::Conninfo() const {
  std::string text;
  for (const auto& [keyword, value] : Params) {
    if (!text.empty()) text += ' ';
    text += keyword + "='";
    for (char c : value) {
      if (c == '\\' || c == '\'') text += '\\';
      text += c;
    }
    text += '\'';
  }
  return text;
}

std::string TServerUrl::Where() const {
  std::string text;
  for (const TServerTarget& t : Targets) {
    if (!text.empty()) text += ", ";
    // The host name is preferred to the address, so the text shows the name the user wrote.
    const std::string& host = t.Host.empty() ? t.HostAddr : t.Host;
    // An IPv6 address is bracketed to keep its colons apart from the port's, as in [::1]:5433; a
    // socket path containing a colon is not.
    if (host.empty())
      text += "the local server";
    else
      text += host.find(':') != std::string::npos && !IsSocketPath(host) ? "[" + host + "]" : host;
    if (!t.Port.empty()) text += ":" + t.Port;
  }
  return text;
}

bool IsSocketPath(const std::string& host, TUrlPlatform platform) {
  if (host.empty()) return false;
  // An absolute path, or Linux's abstract namespace (libpq's is_unixsock_path).
  if (host[0] == '/' || host[0] == '@') return true;
  // A leading backslash or a drive path such as C:/run counts; "c:5433" does not, as no slash
  // follows the colon.
  if (platform == TUrlPlatform::Windows)
    return host[0] == '\\' ||
           (host.size() > 2 && std::isalpha(static_cast<unsigned char>(host[0])) &&
            host[1] == ':' && (host[2] == '\\' || host[2] == '/'));
  return false;
}

bool IsNumericAddress(const std::string& host) {
  // Sixteen bytes, the size of an IPv6 address; an IPv4 one fills four.
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// Judges by the text alone and resolves no names: another name for this machine counts as remote,
// which leads ParseServerUrl to the stricter TLS default.
bool IsLocalHost(const std::string& given, TUrlPlatform platform) {
  if (IsSocketPath(given, platform)) return true;
  std::string host = Lower(given);
  // "[::1]" is read as "::1", because inet_pton takes no brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "localhost.") return true;
  unsigned char bytes[16];
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    // ::1, and an IPv4 loopback address written as IPv6 (::ffff:127.0.0.1).
    const bool zeros = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; });
    if (zeros && bytes[10] == 0 && bytes[11] == 0 && bytes[12] == 0 && bytes[13] == 0 &&
        bytes[14] == 0 && bytes[15] == 1)
      return true;
    return zeros && bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
  }
  return false;
}

// Throws EServerUrlError at the first thing wrong. The Params returned are the URL's own with a
// few added or replaced; what a service or the environment says is used for decisions but, the
// timeout apart, not copied in.
TServerUrl ParseServerUrl(const std::string& text, const TServerUrlOptions& options) {
  if (Trim(text).empty())
    throw EServerUrlError(
        "no server is named: give a libpq connection string (host=... dbname=... user=...) "
        "or URI (postgresql://user@host/dbname)");
  TServerUrl url;
  url.Params = ParseConninfo(text);
  const TOptions given(url.Params.begin(), url.Params.end());
  if (given.count("password"))
    throw EServerUrlError("the server URL holds a password, which never goes in the settings: " +
                          PasswordAdvice(options.Platform));
  // A service named in the URL wins over PGSERVICE.
  const std::optional<std::string> service =
      given.count("service") ? given.at("service") : Environment("PGSERVICE");
  const TOptions serviceOptions = service ? ReadService(*service) : TOptions{};
  const TEffective effective{given, serviceOptions};

  url.Targets = Targets(effective);
  // One remote target is enough to make the whole URL remote, as one sslmode covers all targets.
  url.Local = std::all_of(url.Targets.begin(), url.Targets.end(), [&](const TServerTarget& t) {
    return TargetIsLocal(t, options.Platform);
  });
  // Narrower than Local: localhost over TCP is local but no socket. An empty host is a socket on
  // Unix only.
  const bool allSockets =
      std::all_of(url.Targets.begin(), url.Targets.end(), [&](const TServerTarget& t) {
        return t.HostAddr.empty() && (IsSocketPath(t.Host, options.Platform) ||
                                      (t.Host.empty() && options.Platform == TUrlPlatform::Unix));
      });

  // TLS: what the URL asks for; otherwise a certificate that proves the server's name, unless
  // the server is this machine. PGSSLMODE never weakens it, since the added sslmode is explicit.
  std::optional<std::string> sslmode = effective.Asked("sslmode");
  // requiressl=1 is the old spelling of sslmode=require, and counts only when no sslmode is given.
  if (!sslmode && effective.Asked("requiressl") == "1") sslmode = "require";
  if (sslmode) {
    if (!OneOf(*sslmode, {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}))
      throw EServerUrlError("sslmode=" + *sslmode +
                            " is none of disable, allow, prefer, require, verify-ca, verify-full");
    url.SslMode = *sslmode;
    // These three modes can end up without encryption. They are accepted, even for a remote
    // server, but flagged unless all targets are sockets.
    url.PlainText = OneOf(*sslmode, {"disable", "allow", "prefer"}) && !allSockets;
  } else if (!url.Local) {
    // Nobody asked for a mode and a target is remote: the strictest one is added to the
    // parameters.
    url.SslMode = "verify-full";
    url.Params.emplace_back("sslmode", url.SslMode);
  }
  // Here the environment does count: PGSSLROOTCERT satisfies this as well as the URL or its
  // service.
  if (options.Platform == TUrlPlatform::Windows &&
      OneOf(url.SslMode, {"verify-ca", "verify-full"}) && !effective.Value("sslrootcert"))
    throw EServerUrlError(
        "the server's certificate is to be verified (sslmode=" + url.SslMode +
        ") but no CA file is named: on Windows add sslrootcert=C:/path/to/ca.pem, the "
        "certificate of the authority that signed the server's, to the server URL (this libpq "
        "reads no Windows certificate store)");

  // libpq's own timeout works only where it blocks; the connection enforces this one.
  if (auto timeout = effective.Value("connect_timeout")) {
    const std::string t = Trim(*timeout);
    // Fewer than seven digits keeps std::stoi from overflowing; a sign fails the digit test, so
    // "-5" is refused like "0".
    const bool digits =
        !t.empty() && t.size() < 7 &&
        std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits || std::stoi(t) < 1)
      throw EServerUrlError("connect_timeout=" + *timeout +
                            " is not a number of seconds of at least 1 (0 would wait for ever)");
    url.ConnectTimeoutS = std::stoi(t);
  } else {
    url.ConnectTimeoutS = options.DefaultConnectTimeoutS;
  }
  // Written out also when the value came from the service or the environment, so libpq is given
  // the same number as ConnectTimeoutS.
  if (!given.count("connect_timeout"))
    url.Params.emplace_back("connect_timeout", std::to_string(url.ConnectTimeoutS));
  // The records are UTF-8, whatever the database's encoding.
  Set(url.Params, "client_encoding", "UTF8");
  // As a fallback name it gives way to an application name set elsewhere, such as in PGAPPNAME.
  if (!options.Program.empty() && !given.count("application_name"))
    Set(url.Params, "fallback_application_name", options.Program);
  return url;
}

// Only builds the text and does not look at PlainText; the caller decides when it applies.
std::string PlainTextNotice(const TServerUrl& url) {
  return "the connection to " + url.Where() + " may be in plain text (sslmode=" + url.SslMode +
         "), as the server URL asks: the records and the login travel unencrypted";
}
