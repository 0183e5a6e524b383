// A throwaway PostgreSQL 15 cluster for the tests: made with initdb in a scratch folder, on the
// loopback address at a free port, with TLS from a CA made here (openssl), and the server a
// child of the test that ends with it (even when the test dies). PostgreSQL refuses to run as
// root, so as root (CI) initdb, postgres and pg_ctl run as an unprivileged user (nobody, or
// VESTREL_TEST_PG_USER) through setpriv. Meant to be made once per test program: initdb and
// the start take about a second.
//
// Passwords are in a pass file of its own, which PGPASSFILE names for this process from the
// start: the URLs it gives carry none, as the programs' never do.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TProcess;

class TPgServer {
 public:
  TPgServer();   // made and started; throws std::runtime_error with the server's log
  ~TPgServer();  // stopped at once, its folder removed
  TPgServer(const TPgServer&) = delete;
  TPgServer& operator=(const TPgServer&) = delete;

  // Stop(true) is `pg_ctl stop -m immediate` (a crash, as far as clients see), else `-m fast`.
  void Stop(bool immediate = true);
  void Start();  // again, on the same port, once stopped
  void Restart();
  bool Running() const;

  static constexpr const char* Superuser = "vestrel_admin";
  int Port() const { return PortNumber; }
  const std::string& Folder() const { return Dir; }  // also the Unix socket's
  std::string CaFile() const;                        // the CA that signed the server's certificate
  std::string OtherCaFile() const;                   // a CA that signed nothing of this server
  std::string PassFile() const;
  std::string Log() const;  // the server's log so far

  // A connection string for role on database at 127.0.0.1, `extra` appended as it stands.
  std::string Url(const std::string& role, const std::string& database,
                  const std::string& extra = "") const;
  // A login role whose password is in the pass file; `options` as CREATE ROLE takes them
  // ("CREATEROLE", "IN ROLE vestrel_station").
  void AddRole(const std::string& role, const std::string& options = "");
  // Statements as the superuser on database (blocking; throws with the server's words).
  void Sql(const std::string& sql, const std::string& database = "postgres");

 private:
  void Run(std::vector<std::string> argv, bool asServerUser);
  std::vector<std::string> AsServerUser(std::vector<std::string> argv, bool tiedToUs) const;
  bool WaitReady();

  std::string Dir;
  std::string User;  // empty: this process's own
  std::string Group;
  int PortNumber = 0;
  std::unique_ptr<TProcess> Postmaster;
};
