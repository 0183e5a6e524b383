// From the server URL as the settings, VESTREL_SERVER or --server give it to what libpq is
// given, and what a failure's words mean. No server: these run on Linux and under wine alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "RecordsTest.h"  // TScopedEnv, TScratchDir
#include "ServerError.h"
#include "ServerUrl.h"

namespace {

// libpq's environment, which a developer's shell may set, cleared for each case.
class ServerUrlTest : public ::testing::Test {
 protected:
  // Each case starts from the same empty ground because these members are constructed before the
  // test body runs. ParseServerUrl reads the environment as well as the URL, so a PGHOST left over
  // from the shell would turn a row such as "dbname=vestrel", expected to be local, into a remote
  // one. A new variable that the parser comes to read needs a member here too.
  TScopedEnv Host{"PGHOST", std::nullopt};
  TScopedEnv HostAddr{"PGHOSTADDR", std::nullopt};
  TScopedEnv Port{"PGPORT", std::nullopt};
  TScopedEnv SslMode{"PGSSLMODE", std::nullopt};
  TScopedEnv RootCert{"PGSSLROOTCERT", std::nullopt};
  // The expected timeout of 5 in the table holds when neither the URL nor this variable gives one;
  // a value set in the shell would replace it.
  TScopedEnv Timeout{"PGCONNECT_TIMEOUT", std::nullopt};
  // These three keep a developer's own service files out of the results, since a service can
  // supply a host, a port and an sslmode just as the URL can.
  TScopedEnv Service{"PGSERVICE", std::nullopt};
  TScopedEnv ServiceFile{"PGSERVICEFILE", std::nullopt};
  TScopedEnv SysConf{"PGSYSCONFDIR", std::nullopt};

  // Linux's rules, wherever the test runs: the Windows rule has cases of its own.
  static TServerUrl Parse(const std::string& text, TServerUrlOptions options = {}) {
    // Overwrites whatever platform the caller put in the options. They come in by value, so the
    // caller's copy is untouched, but a Windows case cannot go through this helper and must call
    // ParseServerUrl itself.
    options.Platform = TUrlPlatform::Unix;
    return ParseServerUrl(text, options);
  }
};

constexpr TUrlPlatform Unix = TUrlPlatform::Unix;
constexpr TUrlPlatform Windows = TUrlPlatform::Windows;

// One row describes either an accepted URL or a refused one, and Refusal decides which. Accepted
// rows leave it off and get nullptr; refused rows still fill the fields before it, with values
// that are not checked.
struct TUrlCase {
  const char* Name;
  const char* Url;
  TUrlPlatform Platform;
  // Accepted: the sslmode in effect ("" left to libpq), plain text, local, the timeout.
  const char* SslMode;
  // Expected true for disable, allow and prefer towards a TCP host, loopback included, and false
  // on a socket folder even with sslmode=disable. It is also false where no sslmode is given and
  // the choice is left to libpq, as for "host=localhost".
  bool PlainText;
  bool Local;
  // In seconds. Refused rows carry 0 as a filler.
  int Timeout;
  // Refused: a word the refusal's message must hold (SslMode is then ignored).
  const char* Refusal = nullptr;
};

// Many rows come in pairs that fix both sides of a rule, so change them together. On Windows
// "host=db.oficina.local" is refused for want of sslrootcert, while the same kind of URL with a CA
// file, or with sslmode=require, is accepted. Lists must match in length: three hosts with two
// ports are refused. Each Name becomes part of a test name, so it must be unique and hold just
// letters, digits and underscores.
const TUrlCase UrlCases[] = {
    {"RemoteHostGetsVerifyFull", "host=db.oficina.local dbname=vestrel user=bancada2", Unix,
     "verify-full", false, false, 5},
    {"UriFormTheSame", "postgresql://bancada2@db.oficina.local/vestrel", Unix, "verify-full", false,
     false, 5},
    {"RemoteAddressGetsVerifyFull", "hostaddr=192.0.2.7 dbname=vestrel", Unix, "verify-full", false,
     false, 5},
    {"LocalhostLeftToLibpq", "host=localhost dbname=vestrel", Unix, "", false, true, 5},
    {"AnyLoopbackAddress", "host=127.3.2.1 dbname=vestrel", Unix, "", false, true, 5},
    {"Ipv6Loopback", "host=::1 dbname=vestrel", Unix, "", false, true, 5},
    {"UriIpv6Loopback", "postgresql://[::1]:5433/vestrel", Unix, "", false, true, 5},
    {"Ipv4LoopbackAsIpv6", "hostaddr=::ffff:127.0.0.1", Unix, "", false, true, 5},
    {"SocketFolder", "host=/var/run/postgresql dbname=vestrel", Unix, "", false, true, 5},
    {"NoHostIsTheLocalSocket", "dbname=vestrel", Unix, "", false, true, 5},
    {"LocalAddressOfANamedHost", "host=db.oficina.local hostaddr=127.0.0.1", Unix, "", false, true,
     5},
    {"OneRemoteAmongLocals", "host=localhost,db.oficina.local", Unix, "verify-full", false, false,
     5},
    {"LookalikeOfLocalhost", "host=localhost.example.com", Unix, "verify-full", false, false, 5},
    {"LookalikeOfAnAddress", "host=127.0.0.1.example.com", Unix, "verify-full", false, false, 5},
    {"DisableIsPlainText", "host=db sslmode=disable", Unix, "disable", true, false, 5},
    {"AllowIsPlainText", "host=db sslmode=allow", Unix, "allow", true, false, 5},
    {"PreferIsPlainText", "host=db sslmode=prefer", Unix, "prefer", true, false, 5},
    {"RequireIsNot", "host=db sslmode=require", Unix, "require", false, false, 5},
    {"RequiresslAsRequire", "host=db requiressl=1", Unix, "require", false, false, 5},
    {"PlainTextOverLoopbackSaid", "host=127.0.0.1 sslmode=disable", Unix, "disable", true, true, 5},
    {"PlainTextOnASocketUnsaid", "host=/tmp sslmode=disable", Unix, "disable", false, true, 5},
    {"TimeoutKept", "host=db connect_timeout=12", Unix, "verify-full", false, false, 12},
    {"TimeoutZeroRefused", "host=db connect_timeout=0", Unix, "", false, false, 0, "wait for ever"},
    {"TimeoutNotANumber", "host=db connect_timeout=soon", Unix, "", false, false, 0,
     "connect_timeout"},
    {"PasswordRefused", "host=db user=bancada2 password=segredo", Unix, "", false, false, 0,
     "~/.pgpass"},
    {"UriPasswordRefused", "postgresql://bancada2:segredo@db/vestrel", Unix, "", false, false, 0,
     "PGSERVICEFILE"},
    {"WindowsPasswordAdvice", "host=db password=segredo", Windows, "", false, false, 0,
     "pgpass.conf"},
    {"UnknownSslmode", "host=db sslmode=verify", Unix, "", false, false, 0, "verify-full"},
    {"NotAConnectionString", "host db", Unix, "", false, false, 0, "libpq"},
    {"UnknownKeyword", "host=db colour=blue", Unix, "", false, false, 0, "colour"},
    {"Nothing", "  ", Unix, "", false, false, 0, "no server"},
    {"PortsForHosts", "host=a,b,c port=5432,5433", Unix, "", false, false, 0, "ports"},
    {"AddressesForHosts", "host=a,b hostaddr=192.0.2.1", Unix, "", false, false, 0, "addresses"},
    {"WindowsVerifyNeedsItsCa", "host=db.oficina.local", Windows, "", false, false, 0,
     "sslrootcert"},
    {"WindowsVerifyCaNeedsItsCa", "host=db sslmode=verify-ca", Windows, "", false, false, 0,
     "certificate store"},
    {"WindowsWithItsCa", "host=db sslrootcert=C:/Vestrel/ca.pem", Windows, "verify-full", false,
     false, 5},
    {"WindowsUnverifiedNeedsNone", "host=db sslmode=require", Windows, "require", false, false, 5},
    {"WindowsLocalhost", "host=localhost", Windows, "", false, true, 5},
    {"WindowsNoHostIsLocalhost", "dbname=vestrel", Windows, "", false, true, 5},
};

// Takes its Test base from ServerUrlTest, to run with the cleared environment, and adds the
// parameter through WithParamInterface. TestWithParam would bring in a second Test base.
class ServerUrlRules : public ServerUrlTest, public ::testing::WithParamInterface<TUrlCase> {};

// Calls ParseServerUrl directly, not the fixture's Parse, because the platform has to come from
// the row.
TEST_P(ServerUrlRules, GiveLibpqWhatTheRulesSay) {
  const TUrlCase& c = GetParam();
  TServerUrlOptions options;
  options.Platform = c.Platform;
  if (c.Refusal) {
    try {
      ParseServerUrl(c.Url, options);
      // Reached when nothing was thrown. An exception of another type is not caught below, so it
      // fails the case through GoogleTest's own handling.
      ADD_FAILURE() << "accepted: " << c.Url;
    } catch (const EServerUrlError& e) {
      // Looks for a fragment, so a message can be reworded as long as it keeps the word that helps
      // the user, such as "~/.pgpass" on Unix or "pgpass.conf" on Windows.
      EXPECT_NE(std::string(e.what()).find(c.Refusal), std::string::npos) << e.what();
    }
    return;
  }
  const TServerUrl url = ParseServerUrl(c.Url, options);
  EXPECT_EQ(url.SslMode, c.SslMode);
  EXPECT_EQ(url.PlainText, c.PlainText);
  EXPECT_EQ(url.Local, c.Local);
  EXPECT_EQ(url.ConnectTimeoutS, c.Timeout);
  // What libpq is given says the same: an sslmode only where one is in effect, the timeout
  // always (its own "for ever" otherwise), UTF-8, and no password ever.
  EXPECT_EQ(url.Get("sslmode").value_or(""), c.SslMode);
  // Get gives an optional, so a missing timeout fails here just as a wrong one does.
  EXPECT_EQ(url.Get("connect_timeout"), std::to_string(c.Timeout));
  EXPECT_EQ(url.Get("client_encoding"), "UTF8");
  EXPECT_FALSE(url.Get("password"));
}

// Names each case after its row, so a failure or a filter shows "TimeoutKept" instead of an index.
INSTANTIATE_TEST_SUITE_P(Cases, ServerUrlRules, ::testing::ValuesIn(UrlCases),
                         [](const auto& c) { return std::string(c.param.Name); });

TEST_F(ServerUrlTest, TheEnvironmentNamesTheHostButNeverWeakensTls) {
  // Laid over the fixture's cleared variables. Locals are destroyed before the fixture's members,
  // so the settings unwind in the reverse of the order they were made.
  TScopedEnv host("PGHOST", "db.oficina.local");
  TScopedEnv mode("PGSSLMODE", "disable");
  TScopedEnv timeout("PGCONNECT_TIMEOUT", "9");
  const TServerUrl url = Parse("dbname=vestrel user=bancada2");
  EXPECT_FALSE(url.Local);
  // An ASSERT, since the next check indexes the list and must not run on an empty one.
  ASSERT_EQ(url.Targets.size(), 1u);
  EXPECT_EQ(url.Targets[0].Host, "db.oficina.local");
  // Explicit, so that libpq takes it over PGSSLMODE.
  EXPECT_EQ(url.Get("sslmode"), "verify-full");
  EXPECT_FALSE(url.PlainText);
  EXPECT_EQ(url.ConnectTimeoutS, 9);
}

TEST_F(ServerUrlTest, AServiceSaysWhereAndHowAsTheUrlWould) {
  TScratchDir dir;
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the parser opens it.
  std::ofstream(dir / "pg_service.conf") << "# the workshop's servers\n"
                                            "[oficina]\n"
                                            "host=db.oficina.local\n"
                                            "sslmode = verify-ca\n"
                                            "sslrootcert=C:/Vestrel/ca.pem\n"
                                            "[bancada]\n"
                                            "host=localhost\n"
                                            "port=5433\n";
  TScopedEnv file("PGSERVICEFILE", dir / "pg_service.conf");
  // Nothing creates this folder, so a system-wide pg_service.conf on the machine cannot supply a
  // service that the file above lacks.
  TScopedEnv sysconf("PGSYSCONFDIR", dir / "nowhere");

  // Windows is chosen on purpose: verify-ca is refused there without an sslrootcert, so acceptance
  // shows that the CA file was found in the service's section.
  TServerUrlOptions windows;
  windows.Platform = TUrlPlatform::Windows;
  const TServerUrl remote = ParseServerUrl("service=oficina user=bancada2", windows);
  EXPECT_FALSE(remote.Local);
  EXPECT_EQ(remote.SslMode, "verify-ca");  // the service's, with its CA file
  // SslMode tells what is in effect and Get what is handed to libpq, and here they differ. A
  // parameter in the connection string wins over the service's, so adding one would override the
  // service.
  EXPECT_FALSE(remote.Get("sslmode"));     // left for libpq to read there
  ASSERT_EQ(remote.Targets.size(), 1u);
  EXPECT_EQ(remote.Targets[0].Host, "db.oficina.local");

  const TServerUrl local = Parse("service=bancada dbname=vestrel");
  EXPECT_TRUE(local.Local);
  EXPECT_EQ(local.SslMode, "");
  EXPECT_EQ(local.Targets[0].Port, "5433");

  // A service named nowhere leaves the URL to stand alone (libpq will say it is missing).
  const TServerUrl unknown = Parse("service=ninguem host=db.oficina.local");
  // With no service found, the host is judged as if it stood by itself: remote, so verify-full is
  // written out.
  EXPECT_EQ(unknown.Get("sslmode"), "verify-full");
}

TEST_F(ServerUrlTest, ConninfoReadsBackAsTheSame) {
  const TServerUrl url = Parse(
      R"(host=db.oficina.local application_name='Bancada São João \'2\' C:\\x' user=bancada2)");
  EXPECT_EQ(url.Get("application_name"), R"(Bancada São João '2' C:\x)");
  // The first parse has already added its own parameters, such as sslmode and connect_timeout.
  // Parsing the result must accept them and add nothing twice.
  const TServerUrl again = Parse(url.Conninfo());
  // Takes the parameters by value and sorts the copy, so the comparison ignores their order while
  // still noticing a lost or doubled one.
  auto sorted = [](auto params) {
    std::sort(params.begin(), params.end());
    return params;
  };
  EXPECT_EQ(sorted(again.Params), sorted(url.Params));
}

TEST_F(ServerUrlTest, TargetsAsLibpqTriesThem) {
  const TServerUrl listed = Parse("postgresql://db1.oficina.local:5433,db2:5434/vestrel");
  ASSERT_EQ(listed.Targets.size(), 2u);
  EXPECT_EQ(listed.Targets[0].Host, "db1.oficina.local");
  EXPECT_EQ(listed.Targets[0].Port, "5433");
  EXPECT_EQ(listed.Targets[1].Host, "db2");
  EXPECT_EQ(listed.Targets[1].Port, "5434");
  EXPECT_EQ(listed.Where(), "db1.oficina.local:5433, db2:5434");

  // A single port serves every host in the list, the one case where the two lists may differ in
  // length.
  const TServerUrl onePort = Parse("host=a,b port=6000");
  ASSERT_EQ(onePort.Targets.size(), 2u);
  EXPECT_EQ(onePort.Targets[1].Port, "6000");
  EXPECT_EQ(Parse("dbname=vestrel").Where(), "the local server");
}

TEST_F(ServerUrlTest, TheProgramNamesItselfUnlessTheUrlDoes) {
  TServerUrlOptions options;
  options.Program = "vestrel-cli";
  EXPECT_EQ(Parse("host=db", options).Get("fallback_application_name"), "vestrel-cli");
  // An application_name in the URL suppresses the fallback altogether, even with Program set.
  EXPECT_FALSE(Parse("host=db application_name=mine", options).Get("fallback_application_name"));
}

TEST_F(ServerUrlTest, ThePlainTextNoticeSaysWhereAndWhy) {
  const std::string notice =
      PlainTextNotice(Parse("host=db.oficina.local port=5433 sslmode=disable"));
  // Both checks look for fragments and print the whole notice on failure, which leaves the wording
  // around them free.
  EXPECT_NE(notice.find("db.oficina.local:5433"), std::string::npos) << notice;
  EXPECT_NE(notice.find("sslmode=disable"), std::string::npos) << notice;
}

// Pairs what ConnectFault is given, a message and the phase the connection had reached, with the
// fault it must return.
struct TFaultCase {
  const char* Name;
  const char* Message;
  TConnectPhase Phase;
  TServerFault Fault;
};

// Recognised words outrank the phase: "the database system is starting up" arrives while
// authenticating, yet counts as CannotReach. The phase decides when the words are not known, so
// the same Portuguese sentence gives CannotReach while reaching and TlsRefused during TLS.
const TFaultCase FaultCases[] = {
    {"Refused",
     "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server "
     "running on that host and accepting TCP/IP connections?",
     TConnectPhase::Reaching, TServerFault::CannotReach},
    {"RefusedOnWindows",
     "connection to server at \"127.0.0.1\", port 1 failed: Connection refused "
     "(0x0000274D/10061)",
     TConnectPhase::Reaching, TServerFault::CannotReach},
    {"NoSuchName", "could not translate host name \"db\" to address: Name or service not known",
     TConnectPhase::Reaching, TServerFault::CannotReach},
    {"StartingUp", "connection to server failed: FATAL:  the database system is starting up",
     TConnectPhase::Authenticating, TServerFault::CannotReach},
    {"UnknownCa", "connection to server failed: SSL error: certificate verify failed",
     TConnectPhase::Tls, TServerFault::TlsRefused},
    {"OtherName",
     "connection to server failed: server certificate for \"localhost\" does not match host "
     "name \"db\"",
     TConnectPhase::Tls, TServerFault::TlsRefused},
    {"NoTlsThere", "server does not support SSL, but SSL was required", TConnectPhase::Tls,
     TServerFault::TlsRefused},
    {"WrongPassword", "FATAL:  password authentication failed for user \"bancada2\"",
     TConnectPhase::Authenticating, TServerFault::Authentication},
    {"NoPassword", "fe_sendauth: no password supplied", TConnectPhase::Authenticating,
     TServerFault::Authentication},
    // Names a database, yet it is pg_hba.conf refusing the role.
    {"NoHbaEntry",
     "FATAL:  no pg_hba.conf entry for host \"127.0.0.1\", user \"b\", database \"vestrel\", no "
     "encryption",
     TConnectPhase::Authenticating, TServerFault::Authentication},
    {"NoSuchRole", "FATAL:  role \"ninguem\" does not exist", TConnectPhase::Authenticating,
     TServerFault::Authentication},
    {"NoSuchDatabase", "FATAL:  database \"vestrel\" does not exist", TConnectPhase::Settled,
     TServerFault::Other},
    {"NoConnectPrivilege", "FATAL:  permission denied for database \"vestrel\"",
     TConnectPhase::Settled, TServerFault::Permission},
    // Translated words say nothing here: the phase does.
    {"TranslatedWhileReaching", "o servidor fechou a conexão inesperadamente",
     TConnectPhase::Reaching, TServerFault::CannotReach},
    {"TranslatedDuringTls", "o servidor fechou a conexão inesperadamente", TConnectPhase::Tls,
     TServerFault::TlsRefused},
    {"TranslatedDuringLogin", "autenticação do tipo senha falhou para o usuário \"b\"",
     TConnectPhase::Authenticating, TServerFault::Authentication},
    {"TranslatedAfterwards", "falha desconhecida", TConnectPhase::Settled, TServerFault::Other},
};

// Works on the message and phase alone, so it does without the environment fixture.
class ConnectFaults : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(ConnectFaults, AreReadFromTheWordsThenThePhase) {
  EXPECT_EQ(ConnectFault(GetParam().Message, GetParam().Phase), GetParam().Fault);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectFaults, ::testing::ValuesIn(FaultCases),
                         [](const auto& c) { return std::string(c.param.Name); });

// The first two characters of a state do not settle the fault by themselves: 57P01 and 57014 share
// theirs, but the first is CannotReach and the second Other. An empty state is a case of its own
// and must not fall through to Other.
TEST(CommandFaults, AreReadFromTheSqlState) {
  EXPECT_EQ(CommandFault("42501"), TServerFault::Permission);  // privilege, row-level security
  EXPECT_EQ(CommandFault("08006"), TServerFault::CannotReach);
  EXPECT_EQ(CommandFault("57P01"), TServerFault::CannotReach);  // the server shut down
  EXPECT_EQ(CommandFault(""), TServerFault::CannotReach);       // libpq's own: no answer
  EXPECT_EQ(CommandFault("28P01"), TServerFault::Authentication);
  EXPECT_EQ(CommandFault("57014"), TServerFault::Other);  // a statement cancelled
  EXPECT_EQ(CommandFault("23505"), TServerFault::Other);
}

}  // namespace
