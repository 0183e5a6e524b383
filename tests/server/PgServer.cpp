/*
 * Runs a real PostgreSQL server for the tests, with its certificates, data, passwords and log in
 * one scratch folder. The constructor prepares that folder, creates the cluster and starts the
 * server; the destructor stops it and deletes the folder. Short tools go through Run(), while the
 * server itself is a child process held in Postmaster, which Start() sets and Stop() clears.
 * Clients get a connection string from Url(), which carries no password: libpq finds it in the
 * password file that AddRole() extends.
 */
#include "PgServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Process.h"

namespace fs = std::filesystem;

namespace {

// Derived from the role's name, so that the server and the password file agree without the
// passwords being kept anywhere else.
std::string Password(const std::string& role) { return "pw-" + role + "-7Jq"; }

// A port nobody listens on now, as the kernel picks one.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // The port in the zeroed address is 0, which asks the kernel to choose one; getsockname() then
  // reads back its choice.
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw std::runtime_error("no free port on the loopback address");
  // Released so that the server can bind it. Another process may get there first, which is why the
  // constructor tries more than once.
  close(s);
  return ntohs(a.sin_port);
}

// Replaces the file unless told to append. A file that could not be opened is reported by the same
// check as a failed write.
void WriteFile(const std::string& path, const std::string& text, bool append = false) {
  std::ofstream file(path, append ? std::ios::app : std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path);
}

// A file that is missing reads as empty text, so Log() can be called before the server has written
// anything.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives the folder and everything in it to the user PostgreSQL runs as.
void GiveTo(const fs::path& folder, uid_t uid, gid_t gid) {
  if (chown(folder.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + folder.string());
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (chown(entry.path().c_str(), uid, gid) != 0)
      throw std::runtime_error("chown " + entry.path().string());
}

}  // namespace

// The order matters: the files made here must exist before GiveTo() hands them over, and initdb
// must run after it, as the user who then owns the folder.
TPgServer::TPgServer() {
  char pattern[] = "/tmp/vestrel-pg-XXXXXX";
  // mkdtemp() replaces the X's in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a scratch folder");
  Dir = pattern;
  const std::string tls = Dir + "/tls";
  fs::create_directories(tls);

  // The CA the clients trust, another they might be given by mistake, and the server's
  // certificate for the names the tests connect to.
  for (const char* ca : {"ca", "other-ca"})
    Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", tls + "/" + ca + ".key", "-out", tls + "/" + ca + ".pem", "-days",
         "3", "-subj", std::string("/CN=Vestrel test ") + ca},
        false);
  Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", tls + "/server.key", "-out", tls + "/server.csr", "-subj",
       "/CN=localhost"},
      false);
  WriteFile(tls + "/server.ext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  // Signed by the first CA alone, so a client that trusts other-ca.pem must reject this server.
  Run({"openssl", "x509", "-req", "-in", tls + "/server.csr", "-CA", tls + "/ca.pem", "-CAkey",
       tls + "/ca.key", "-set_serial", "1", "-days", "3", "-out", tls + "/server.crt", "-extfile",
       tls + "/server.ext"},
      false);
  // PostgreSQL refuses to start with a private key that others can read.
  fs::permissions(tls + "/server.key", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(Dir + "/superuser-password", Password(Superuser) + "\n");

  // PostgreSQL will not run as root, so root picks another user for it. Otherwise User stays empty
  // and commands run unchanged.
  if (geteuid() == 0) {
    const char* name = std::getenv("VESTREL_TEST_PG_USER");
    User = name && *name ? name : "nobody";
    const passwd* pw = getpwnam(User.c_str());
    if (!pw) throw std::runtime_error("no user " + User + " to run PostgreSQL as");
    const group* g = getgrgid(pw->pw_gid);
    // A group without a name is passed on by its number.
    Group = g ? g->gr_name : std::to_string(pw->pw_gid);
    GiveTo(Dir, pw->pw_uid, pw->pw_gid);
  }

  Run({PG_BINDIR "/initdb", "-D", Dir + "/data", "-U", Superuser, "--auth=scram-sha-256",
       "--pwfile=" + Dir + "/superuser-password", "-E", "UTF8", "--no-locale", "--no-sync"},
      true);
  // TLS or not over TCP on the loopback address, and the socket; scram everywhere.
  WriteFile(Dir + "/data/pg_hba.conf",
            "local all all scram-sha-256\n"
            "hostssl all all 127.0.0.1/32 scram-sha-256\n"
            "host all all 127.0.0.1/32 scram-sha-256\n");

  // Created empty and restricted before the first password goes in. libpq also ignores a password
  // file that group or others may access.
  WriteFile(PassFile(), "");
  fs::permissions(PassFile(), fs::perms::owner_read | fs::perms::owner_write);
  // The wildcards match any host, port and database, so the entry stays valid when another port is
  // tried.
  WriteFile(PassFile(), "*:*:*:" + std::string(Superuser) + ":" + Password(Superuser) + "\n", true);
  setenv("PGPASSFILE", PassFile().c_str(), 1);

  // A port picked just before may be taken in the meantime: another is tried.
  for (int attempt = 0;; ++attempt) {
    // A new port for each of at most three attempts; the error of the third goes to the caller.
    PortNumber = FreePort();
    try {
      Start();
      break;
    } catch (const std::exception&) {
      if (attempt == 2) throw;
    }
  }
}

TPgServer::~TPgServer() {
  try {
    // Immediate, since the data is about to be deleted. Exceptions are swallowed because one
    // leaving a destructor would end the test program.
    if (Running()) Stop(true);
  } catch (const std::exception&) {
  }
  Postmaster.reset();
  std::error_code ignored;
  fs::remove_all(Dir, ignored);
}

std::string TPgServer::CaFile() const { return Dir + "/tls/ca.pem"; }
std::string TPgServer::OtherCaFile() const { return Dir + "/tls/other-ca.pem"; }
std::string TPgServer::PassFile() const { return Dir + "/pgpass"; }
std::string TPgServer::Log() const { return ReadFile(Dir + "/server.log"); }

std::vector<std::string> TPgServer::AsServerUser(std::vector<std::string> argv,
                                                 bool tiedToUs) const {
  if (User.empty()) return argv;
  // setpriv rather than runuser: it execs the program itself, so a server started through it
  // is this process's child, and the parent-death signal is set again after the change of
  // user (which clears it).
  std::vector<std::string> wrapped{"setpriv", "--reuid=" + User, "--regid=" + Group,
                                   "--init-groups"};
  if (tiedToUs) wrapped.push_back("--pdeathsig=TERM");
  // Ends setpriv's own options, so that those of the wrapped command are left alone.
  wrapped.push_back("--");
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Waits up to a minute for the command. An empty code, meaning it has not ended, also compares
// unequal to 0 and counts as a failure.
void TPgServer::Run(std::vector<std::string> argv, bool asServerUser) {
  if (asServerUser) argv = AsServerUser(std::move(argv), false);
  TProcess p({.Argv = argv, .Env = {"LC_ALL=C"}});
  const std::optional<int> code = p.Wait(60000);
  if (code != 0)
    throw std::runtime_error(argv[0] + " failed (" + (code ? std::to_string(*code) : "no end") +
                             "):\n" + p.Out + p.Err);
}

void TPgServer::Start() {
  if (Running()) return;
  // Quick to start and to end: no fsync, since nothing here needs to survive the machine's
  // crash. Commits stay synchronous, so that what the server said it added survives its own
  // (Stop(true)), as on a real server.
  const std::string settings[] = {"listen_addresses=127.0.0.1",
                                  "port=" + std::to_string(PortNumber),
                                  "unix_socket_directories=" + Dir,
                                  "ssl=on",
                                  "ssl_cert_file=" + Dir + "/tls/server.crt",
                                  "ssl_key_file=" + Dir + "/tls/server.key",
                                  "fsync=off",
                                  "full_page_writes=off",
                                  "max_connections=40",
                                  "log_min_messages=warning"};
  std::vector<std::string> argv{PG_BINDIR "/postgres", "-D", Dir + "/data"};
  for (const std::string& setting : settings) argv.insert(argv.end(), {"-c", setting});
  // Tied to this process, so the server does not outlive a test program that dies. Its stderr goes
  // to the file Log() reads.
  Postmaster = std::make_unique<TProcess>(TProcess::TSpawn{
      .Argv = AsServerUser(argv, true), .Env = {"LC_ALL=C"}, .StderrFile = Dir + "/server.log"});
  if (!WaitReady()) {
    // The log is put into the error, and Postmaster is cleared so that a later Start() begins
    // afresh.
    const std::string log = Log();
    Postmaster->Stop(1000);
    Postmaster.reset();
    throw std::runtime_error("PostgreSQL did not start:\n" + log);
  }
}

bool TPgServer::WaitReady() {
  const std::string ping = "host=127.0.0.1 port=" + std::to_string(PortNumber) +
                           " dbname=postgres user=" + Superuser + " connect_timeout=2";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // PQping() needs no valid password; it reports OK once the server accepts connections. A server
  // that has already ended stops the wait early.
  while (std::chrono::steady_clock::now() < end) {
    if (PQping(ping.c_str()) == PQPING_OK) return true;
    if (Postmaster->Wait(0)) return false;  // it has ended
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Wait(0) returns at once, with no value while the process still runs.
bool TPgServer::Running() const { return Postmaster && !Postmaster->Wait(0).has_value(); }

// Immediate stops without a shutdown checkpoint, as a crash would, and the next start recovers
// from the log. Fast disconnects the clients and shuts down in order.
void TPgServer::Stop(bool immediate) {
  if (!Postmaster) return;
  try {
    Run({PG_BINDIR "/pg_ctl", "stop", "-D", Dir + "/data", "-m", immediate ? "immediate" : "fast",
         "-w", "-t", "30"},
        true);
  } catch (const std::exception&) {
    // Gone already, or deaf: it ends anyway.
  }
  // Done even when pg_ctl failed, so that Running() is false afterwards.
  Postmaster->Stop(3000);
  Postmaster.reset();
}

// The port and the data folder stay the same, so connection strings handed out earlier remain
// valid.
void TPgServer::Restart() {
  Stop(false);
  Start();
}

std::string TPgServer::Url(const std::string& role, const std::string& database,
                           const std::string& extra) const {
  std::string url =
      "host=127.0.0.1 port=" + std::to_string(PortNumber) + " dbname=" + database + " user=" + role;
  if (!extra.empty()) url += " " + extra;
  return url;
}

void TPgServer::AddRole(const std::string& role, const std::string& options) {
  // The name is not quoted, so PostgreSQL folds it to lower case, while the password file and
  // Url() use it as given: pass a plain lower-case identifier. If this fails, no password line is
  // added.
  Sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + Password(role) + "' " + options);
  WriteFile(PassFile(), "*:*:*:" + role + ":" + Password(role) + "\n", true);
}

void TPgServer::Sql(const std::string& sql, const std::string& database) {
  PGconn* c = PQconnectdb(Url(Superuser, database, "sslmode=disable connect_timeout=10").c_str());
  // Copied out of libpq, because the message's memory goes with the result or the connection.
  std::string error;
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQresultErrorMessage(r);
    PQclear(r);
  }
  // Needed after a failed connection too, and done before the throw so that neither path leaks it.
  PQfinish(c);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
}
