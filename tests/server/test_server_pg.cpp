// The server's side against a real PostgreSQL 15, one cluster for the whole program (TPgServer):
// TLS verified or refused, the schema made and made again, who may see and add what, a record
// sent twice or changed after it was sent, the server lost and back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "Connection.h"
#include "PgServer.h"
#include "RecordUpload.h"
#include "ServerSchema.h"

namespace {

using namespace std::chrono_literals;

// Set by SetUpTestSuite and cleared by TearDownTestSuite. Url, and through it Exec and Visible,
// dereference it without a check, so they work only between those two calls.
TPgServer* Server = nullptr;

// Every role connects as a station would: verify-full against the test CA.
TServerUrl Url(const std::string& role, const std::string& database = "vestrel",
               const std::string& extra = "") {
  TServerUrlOptions options;
  options.Program = "vestrel-tests";
  // The test CA is created together with the cluster, so its path has to be asked of the running
  // Server on each call. `extra` goes last in the string; the wrong-password case uses it to name
  // another pass file.
  return ParseServerUrl(
      Server->Url(role, database,
                  "sslmode=verify-full sslrootcert=" + Server->CaFile() + " " + extra),
      options);
}

// A station identity of its own for each case, so that the cases share the database freely.
std::string NewStation() {
  // Static, so it is seeded once and later calls continue the same sequence: a case that asks for
  // two stations gets two different ones.
  static std::mt19937_64 random{std::random_device{}()};
  const uint64_t a = random(), b = random();
  // A UUID in text is 32 hex digits and 4 hyphens, 36 characters, and the last byte is for the
  // terminating null.
  char text[37];
  // Builds a version 4 UUID, since the server casts the text with ::uuid. The fixed 4 is the
  // version digit and the fixed a is the variant digit, so those two groups take 12 random bits
  // instead of 16. The masks keep each group to its width: without 0xffff the second one could
  // print more than four digits and push the end of the text out of the buffer.
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16 & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(b >> 48 & 0xfff),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return text;
}

// A made-up digest, one character repeated 64 times. It is not computed from the record, so a case
// that changes a field must also change the digest if the server is to see a difference.
std::string Digest(char c) { return std::string(64, c); }

// The smallest record the cases need; what is not set here should reach the server as NULL. Two
// pairs are easily confused: s.Station is the identity (column station) while s.Record.Station is
// the bench's name (station_name), and s.Digest goes to digest while s.Record.Digest goes to
// chain_digest.
TServerRecord Sample(const std::string& station, int64_t id, const std::string& workshop,
                     const std::string& digest = Digest('a')) {
  TServerRecord s;
  s.Station = station;
  s.Workshop = workshop;
  s.Digest = digest;
  s.Record.Id = id;
  // This is 2026-03-05 08:40:00.123 UTC, which EveryFieldArrivesInItsColumn expects as text, so
  // the two must change together. With the offset of -180 minutes the local time is 05:40.
  s.Record.TimeUtcMs = 1772700000123;
  s.Record.UtcOffsetMinutes = -180;
  s.Record.Program = "vestrel-cli";
  s.Record.Version = "1.03";
  s.Record.Request = TRequestKind::Start;
  s.Record.Metres = 500;
  s.Record.Outcome = TOutcome::Accepted;
  return s;
}

// Logs in afresh on every call, so the statement runs with the role's present rights and with
// nothing left over from another session. There is no explicit connect: a query on a closed
// connection starts it.
TServerResult Exec(const std::string& role, const std::string& sql,
                   std::vector<std::optional<std::string>> params = {}) {
  TServerConnection c(Url(role));
  return QueryAndWait(c, sql, std::move(params));
}

// Rows that a policy hides are left out of the count without an error, so 0 means "not visible to
// this role" and not necessarily "not there". Asked as fiscal, who reads every workshop, it tells
// what is really stored.
int64_t Visible(const std::string& role, const std::string& station) {
  const TServerResult r = Exec(
      role, "SELECT count(*) FROM vestrel.calibration_record WHERE station = $1::uuid", {station});
  EXPECT_TRUE(r.Ok()) << r.Error().Message;
  // A missing value becomes -1, which no expected count equals, so it cannot pass for "sees
  // nothing".
  return std::stoll(r.Value(0, 0).value_or("-1"));
}

// The cases share one cluster and its vestrel database, and nothing is cleaned between them. A
// case keeps apart by taking a NewStation() or by creating a database of its own, and one that
// stops the server must start it again, as there is no SetUp here to do so.
class ServerPg : public ::testing::Test {
 protected:
  // The server as a DBA sets it up: an owner that may create roles makes the schema, then
  // login roles are granted the groups it made and entered in their workshops.
  static void SetUpTestSuite() {
    Server = new TPgServer();
    // CREATEROLE is needed because ServerInit, run as this role, also makes the group roles
    // vestrel_station and vestrel_auditor.
    Server->AddRole("vestrel_owner", "CREATEROLE");
    Server->Sql("CREATE DATABASE vestrel OWNER vestrel_owner");
    TServerConnection owner(Url("vestrel_owner"));
    // Has to come before the roles below: IN ROLE names groups that do not exist until the schema
    // has been made.
    ServerInit(owner);
    Server->AddRole("bancada_centro", "IN ROLE vestrel_station");
    Server->AddRole("bancada_norte", "IN ROLE vestrel_station");
    Server->AddRole("bancada_avulsa", "IN ROLE vestrel_station");  // in no workshop
    Server->AddRole("fiscal", "IN ROLE vestrel_auditor");
    // Membership is what ties a login to a workshop. bancada_avulsa is left out on purpose, and
    // AnAuditorReadsAllAndWritesNothing counts exactly these two rows, so adding one here changes
    // that case too.
    const TServerResult members =
        QueryAndWait(owner,
                     "INSERT INTO vestrel.workshop_member (role_name, workshop) VALUES "
                     "('bancada_centro', 'Oficina Centro'), ('bancada_norte', 'Oficina Norte')");
    // Thrown rather than reported with EXPECT, because without the memberships the cases that
    // upload would fail for a reason that has nothing to do with them.
    if (!members.Ok()) throw std::runtime_error(members.Error().Message);
  }
  static void TearDownTestSuite() {
    // Deleting it is what stops PostgreSQL and removes its folder; left out, neither would happen
    // before the program ends.
    delete Server;
    Server = nullptr;
  }
};

// ---- TLS and the login

TEST_F(ServerPg, TlsVerifiedAgainstTheCa) {
  TServerConnection byAddress(Url("bancada_centro"));
  ASSERT_TRUE(ConnectAndWait(byAddress)) << byAddress.Error().Message;
  EXPECT_TRUE(byAddress.SslInUse());

  // By name: looked up on its thread, then verified against the certificate's DNS name.
  TServerConnection byName(ParseServerUrl(
      "host=localhost port=" + std::to_string(Server->Port()) +
      " dbname=vestrel user=bancada_centro sslmode=verify-full sslrootcert=" + Server->CaFile()));
  ASSERT_TRUE(ConnectAndWait(byName)) << byName.Error().Message;
  EXPECT_TRUE(byName.SslInUse());
  // The peer is given as the address reached and not as the name asked for, so it shows what the
  // lookup of localhost led to.
  EXPECT_EQ(byName.Peer(), "127.0.0.1:" + std::to_string(Server->Port()));
}

// Server, role and password are those that work elsewhere; only the trusted CA differs. The
// failure must be told apart from CannotReach, since the server did answer.
TEST_F(ServerPg, AnotherCaIsRefused) {
  TServerConnection c(ParseServerUrl(Server->Url(
      "bancada_centro", "vestrel", "sslmode=verify-full sslrootcert=" + Server->OtherCaFile())));
  EXPECT_FALSE(ConnectAndWait(c));
  EXPECT_EQ(c.Error().Fault, TServerFault::TlsRefused) << c.Error().Message;
  EXPECT_NE(c.Error().Message.find("certificate verify failed"), std::string::npos)
      << c.Error().Message;
}

// In libpq, hostaddr says where to connect and host is the name checked against the certificate.
// So no lookup takes place, the connection reaches the right server, and the name check alone is
// left to fail.
TEST_F(ServerPg, AnotherNameThanTheCertificatesIsRefused) {
  // The right address under a name the certificate does not carry.
  TServerConnection c(ParseServerUrl(
      "host=db.oficina.local hostaddr=127.0.0.1 port=" + std::to_string(Server->Port()) +
      " dbname=vestrel user=bancada_centro sslmode=verify-full sslrootcert=" + Server->CaFile()));
  EXPECT_FALSE(ConnectAndWait(c));
  EXPECT_EQ(c.Error().Fault, TServerFault::TlsRefused) << c.Error().Message;
  EXPECT_NE(c.Error().Message.find("db.oficina.local"), std::string::npos) << c.Error().Message;
}

TEST_F(ServerPg, AWrongPasswordIsAuthentication) {
  const std::string passFile = Server->Folder() + "/wrong-pgpass";
  // The fields are host, port, database, user and password. The stars match any server and
  // database, so this entry is the one found for bancada_centro whatever the port of this run.
  std::ofstream(passFile) << "*:*:*:bancada_centro:not-the-password\n";
  // On Unix libpq ignores a pass file that group or others may read. Without this step no password
  // would be sent at all, and the message would not be the "password authentication failed"
  // expected below.
  std::filesystem::permissions(
      passFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TServerConnection wrong(Url("bancada_centro", "vestrel", "passfile=" + passFile));
  EXPECT_FALSE(ConnectAndWait(wrong));
  EXPECT_EQ(wrong.Error().Fault, TServerFault::Authentication) << wrong.Error().Message;
  EXPECT_NE(wrong.Error().Message.find("password authentication failed"), std::string::npos)
      << wrong.Error().Message;

  // This role was never added, so neither the server nor the pass file knows it. Just the kind of
  // fault is checked, as the wording may differ from that for a wrong password.
  TServerConnection nobody(Url("ninguem"));
  EXPECT_FALSE(ConnectAndWait(nobody));
  EXPECT_EQ(nobody.Error().Fault, TServerFault::Authentication) << nobody.Error().Message;
}

TEST_F(ServerPg, PlainTextOnlyWhenAskedAndOverASocketNoLookup) {
  TServerConnection plain(
      ParseServerUrl(Server->Url("bancada_centro", "vestrel", "sslmode=disable")));
  EXPECT_TRUE(plain.Url().PlainText);
  ASSERT_TRUE(ConnectAndWait(plain)) << plain.Error().Message;
  EXPECT_FALSE(plain.SslInUse());

  // libpq takes a host that begins with a slash as the folder of a Unix socket. The port is still
  // needed, because it is part of the socket file's name.
  TServerConnection socket(ParseServerUrl("host=" + Server->Folder() +
                                          " port=" + std::to_string(Server->Port()) +
                                          " dbname=vestrel user=bancada_centro"));
  EXPECT_TRUE(socket.Url().Local);
  socket.Connect();
  // Checked straight after Connect(), before the connection is driven any further: a folder is not
  // a name to resolve, so the lookup state must be skipped.
  EXPECT_NE(socket.State(), TServerState::LookingUp);
  // Waits for Connecting to end in whichever way, so a failure shows up in the next check with its
  // message instead of as a wait that ran out.
  ASSERT_TRUE(RunUntil(socket, [&] { return socket.State() != TServerState::Connecting; }));
  EXPECT_EQ(socket.State(), TServerState::Ready) << socket.Error().Message;
}

// ---- The schema

TEST_F(ServerPg, InitTwiceChangesNothingTheSecondTime) {
  // The shared database already has its schema, and Before == 0 needs one that has none. Roles
  // belong to the whole cluster, though, so this init finds the two groups already there from the
  // suite's set-up and has to cope with that.
  Server->Sql("CREATE DATABASE init_twice OWNER vestrel_owner");
  TServerConnection owner(Url("vestrel_owner", "init_twice"));
  const TServerInitResult first = ServerInit(owner);
  EXPECT_EQ(first.Before, 0);
  EXPECT_EQ(first.After, ServerSchemaVersion());
  EXPECT_GE(ServerSchemaVersion(), 1);
  const TServerInitResult second = ServerInit(owner);
  EXPECT_EQ(second.Before, ServerSchemaVersion());
  EXPECT_EQ(second.After, ServerSchemaVersion());
  // The installed text as a DBA applies it, once more: its own guard knows its version.
  const TServerResult byHand = ScriptAndWait(owner, ServerSchemaSql());
  EXPECT_TRUE(byHand.Ok()) << byHand.Error().Message;
  const TServerResult steps = QueryAndWait(owner, "SELECT count(*) FROM vestrel.vestrel_schema");
  // The table holds one row for each step applied. A step recorded again by the second init or by
  // the script would make the count higher than the version.
  EXPECT_EQ(steps.Value(0, 0), std::to_string(ServerSchemaVersion())) << "each step once";
  // The group roles the DBA grants, made by the first init.
  const TServerResult roles = QueryAndWait(
      owner,
      "SELECT count(*) FROM pg_roles WHERE rolname IN ('vestrel_station', 'vestrel_auditor') "
      "AND NOT rolcanlogin");
  // Both must exist as groups that cannot log in themselves; a group made with LOGIN would drop
  // out of the count.
  EXPECT_EQ(roles.Value(0, 0), "2");
}

// A server made by the first release's text: its records kept, the columns added since empty,
// and what a station sends now taken whole, under the same policies and grants.
TEST_F(ServerPg, AFirstVersionServerIsUpgradedAndKeepsItsRecords) {
  Server->Sql("CREATE DATABASE from_first OWNER vestrel_owner");
  TServerConnection owner(Url("vestrel_owner", "from_first"));
  // The text as it was before its second step.
  std::string first = ServerSchemaSql();
  // The first version's text is today's text with the part between these two SQL comments cut out:
  // step 1 stays in front and the grants stay behind. The case therefore depends on the wording of
  // both comments and on the grants coming after the steps.
  const size_t step2 = first.find("-- Step 2:");
  const size_t grants = first.find("-- What each role may do");
  // Both markers must be found before the erase: with npos as the position erase would throw, and
  // with npos as the end it would cut away the rest of the text.
  ASSERT_NE(step2, std::string::npos);
  ASSERT_NE(grants, std::string::npos);
  first.erase(step2, grants - step2);
  const TServerResult made = ScriptAndWait(owner, first);
  ASSERT_TRUE(made.Ok()) << made.Error().Message;
  ASSERT_EQ(ServerSchemaVersionOf(owner), 1);
  // Memberships are kept in each database, so the ones made by the suite's set-up do not count
  // here. bancada_norte is not entered, and so belongs to no workshop in this database.
  ASSERT_TRUE(QueryAndWait(owner,
                           "INSERT INTO vestrel.workshop_member VALUES "
                           "('bancada_centro', 'Oficina Centro')")
                  .Ok());
  const std::string station = NewStation();
  TServerRecord old = Sample(station, 1, "Oficina Centro", Digest('1'));
  {
    TServerConnection c(Url("bancada_centro", "from_first"));
    // The station's fields the first version has no column for stop it: the schema must grow.
    old.Record.Station = "Bancada 1";
    EXPECT_EQ(UploadRecordAndWait(c, old).Outcome, TUploadOutcome::Failed);
    // Written with columns the first version has, under the same station, id and digest as `old`.
    // That lets the upload of `old` after the upgrade meet a row that is already there.
    const TServerResult byHand = QueryAndWait(
        c,
        "INSERT INTO vestrel.calibration_record (station, id, digest, workshop, vehicle) "
        "VALUES ($1::uuid, 1, $2, 'Oficina Centro', 'ABC-1234')",
        {station, Digest('1')});
    ASSERT_TRUE(byHand.Ok()) << byHand.Error().Message;
  }

  const TServerInitResult up = ServerInit(owner);
  EXPECT_EQ(up.Before, 1);
  // Written as 2, unlike the checks in InitTwiceChangesNothingTheSecondTime, which follow
  // ServerSchemaVersion(). A third step makes these lines fail, and the case then has to be looked
  // at again.
  EXPECT_EQ(up.After, 2);
  EXPECT_EQ(ServerSchemaVersion(), 2);
  const TServerInitResult again = ServerInit(owner);
  EXPECT_EQ(again.Before, 2);
  EXPECT_EQ(again.After, 2);

  TServerConnection c(Url("bancada_centro", "from_first"));
  const TServerResult kept =
      QueryAndWait(c,
                   "SELECT vehicle, station_name, chain_digest FROM vestrel.calibration_record "
                   "WHERE station = $1::uuid AND id = 1",
                   {station});
  ASSERT_EQ(kept.Rows(), 1) << kept.Error().Message;
  EXPECT_EQ(kept.Value(0, 0), "ABC-1234");
  EXPECT_EQ(kept.Value(0, 1), std::nullopt);
  EXPECT_EQ(kept.Value(0, 2), std::nullopt);
  // `old` now carries a station name that the stored row lacks, and still counts as already there:
  // identity and digest decide, the other fields are not compared.
  EXPECT_EQ(UploadRecordAndWait(c, old).Outcome, TUploadOutcome::AlreadyThere);
  TServerRecord now = Sample(station, 2, "Oficina Centro", Digest('2'));
  now.Record.Station = "Bancada 1";
  // Sample sets the digest of the upload but not the record's own. This one fills chain_digest,
  // which is read back at the end of the case.
  now.Record.Digest = Digest('2');
  ASSERT_EQ(UploadRecordAndWait(c, now).Outcome, TUploadOutcome::Added);
  // The policies hold over the new columns: another workshop neither adds nor sees.
  TServerConnection north(Url("bancada_norte", "from_first"));
  // No station filter is needed: two rows are in the table by now, and the policy must hide both
  // from this role.
  const TServerResult seen = QueryAndWait(north, "SELECT count(*) FROM vestrel.calibration_record");
  EXPECT_EQ(seen.Value(0, 0), "0");
  TServerRecord foreign = Sample(NewStation(), 1, "Oficina Centro");
  foreign.Record.Station = "Bancada 9";
  EXPECT_EQ(UploadRecordAndWait(north, foreign).Outcome, TUploadOutcome::Failed);
  const TServerResult audited =
      QueryAndWait(c,
                   "SELECT station_name, chain_digest FROM vestrel.calibration_record "
                   "WHERE station = $1::uuid AND id = 2",
                   {station});
  ASSERT_EQ(audited.Rows(), 1) << audited.Error().Message;
  EXPECT_EQ(audited.Value(0, 0), "Bancada 1");
  EXPECT_EQ(audited.Value(0, 1), Digest('2'));
}

TEST_F(ServerPg, ANewerSchemaIsLeftAsItIs) {
  Server->Sql("CREATE DATABASE newer_schema OWNER vestrel_owner");
  TServerConnection owner(Url("vestrel_owner", "newer_schema"));
  ServerInit(owner);
  // One row with a step above the known version makes the database look newer than the program:
  // with version 2 known, the row says 3.
  const std::string newer = std::to_string(ServerSchemaVersion() + 1);
  ASSERT_TRUE(
      QueryAndWait(owner, "INSERT INTO vestrel.vestrel_schema (step) VALUES (" + newer + ")").Ok());
  try {
    ServerInit(owner);
    // Reached only if ServerInit returned normally, which would mean that it accepted a schema it
    // does not know.
    ADD_FAILURE() << "a newer schema was taken";
  } catch (const EServerError& e) {
    EXPECT_EQ(e.Fault(), TServerFault::NewerSchema) << e.what();
    EXPECT_NE(std::string(e.what()).find(newer), std::string::npos) << e.what();
  }
  // The text applied by hand stops as well, and leaves the connection usable.
  const TServerResult byHand = ScriptAndWait(owner, ServerSchemaSql());
  EXPECT_FALSE(byHand.Ok());
  EXPECT_NE(byHand.Error().Message.find("newer"), std::string::npos) << byHand.Error().Message;
  // After an error inside a transaction PostgreSQL refuses further statements until ROLLBACK, and
  // the version could not be read. Outside one, ROLLBACK merely warns, so the step does no harm in
  // either case.
  ASSERT_TRUE(QueryAndWait(owner, "ROLLBACK").Ok());
  EXPECT_EQ(ServerSchemaVersionOf(owner), ServerSchemaVersion() + 1);
}

TEST_F(ServerPg, InitNeedsTheOwner) {
  TServerConnection station(Url("bancada_centro"));
  try {
    ServerInit(station);
    ADD_FAILURE() << "a station remade the schema";
  } catch (const EServerError& e) {
    // No ROLLBACK follows here, unlike after the script applied by hand: ServerInit has to leave
    // the connection ready for the next query by itself.
    EXPECT_EQ(e.Fault(), TServerFault::Permission) << e.what();
  }
  // What it refused is undone, and the connection goes on.
  EXPECT_TRUE(QueryAndWait(station, "SELECT 1").Ok());
}

// ---- Who sees and adds what

TEST_F(ServerPg, AStationAddsAndReadsOnlyItsOwnWorkshops) {
  const std::string centro = NewStation(), norte = NewStation();
  TServerConnection c(Url("bancada_centro")), n(Url("bancada_norte"));
  EXPECT_EQ(UploadRecordAndWait(c, Sample(centro, 1, "Oficina Centro")).Outcome,
            TUploadOutcome::Added);
  EXPECT_EQ(UploadRecordAndWait(n, Sample(norte, 1, "Oficina Norte")).Outcome,
            TUploadOutcome::Added);
  // The same two rows are seen from three sides. The zeros mean something because the fiscal
  // counts show that both rows are really there.
  EXPECT_EQ(Visible("bancada_centro", centro), 1);
  EXPECT_EQ(Visible("bancada_centro", norte), 0);
  EXPECT_EQ(Visible("bancada_norte", centro), 0);
  EXPECT_EQ(Visible("fiscal", centro), 1);
  EXPECT_EQ(Visible("fiscal", norte), 1);

  // Its word is not enough: the server knows its workshop.
  const TUploadResult claimed = UploadRecordAndWait(c, Sample(centro, 2, "Oficina Norte"));
  // Id 2 is new for this station, so no earlier row can be the cause: what stops it is the
  // workshop named in the record, to which the role does not belong. The count at the end confirms
  // that nothing was kept.
  EXPECT_EQ(claimed.Outcome, TUploadOutcome::Failed);
  EXPECT_EQ(claimed.Error.Fault, TServerFault::Permission) << claimed.Error.Message;
  EXPECT_NE(claimed.Error.Message.find("row-level security"), std::string::npos)
      << claimed.Error.Message;
  EXPECT_EQ(Visible("fiscal", centro), 1);
}

TEST_F(ServerPg, AStationInNoWorkshopAddsAndSeesNothing) {
  const std::string station = NewStation();
  TServerConnection centro(Url("bancada_centro"));
  // A record is put in place first, so that the 0 at the end shows a hidden row and not an empty
  // station.
  ASSERT_EQ(UploadRecordAndWait(centro, Sample(station, 1, "Oficina Centro")).Outcome,
            TUploadOutcome::Added);
  // The role logs in and has the station group's rights like the others; the missing
  // workshop_member row is the sole difference.
  TServerConnection loose(Url("bancada_avulsa"));
  const TUploadResult r = UploadRecordAndWait(loose, Sample(NewStation(), 1, "Oficina Centro"));
  EXPECT_EQ(r.Error.Fault, TServerFault::Permission) << r.Error.Message;
  EXPECT_EQ(Visible("bancada_avulsa", station), 0);
}

TEST_F(ServerPg, NoStationChangesOrRemovesARecordOrItsWorkshop) {
  const std::string station = NewStation();
  TServerConnection c(Url("bancada_centro"));
  ASSERT_EQ(UploadRecordAndWait(c, Sample(station, 1, "Oficina Centro")).Outcome,
            TUploadOutcome::Added);
  for (const std::string sql :
       {"UPDATE vestrel.calibration_record SET vehicle = 'XYZ-0000' WHERE station = $1::uuid",
        "DELETE FROM vestrel.calibration_record WHERE station = $1::uuid"}) {
    const TServerResult r = QueryAndWait(c, sql, {station});
    // An error is required, not just an unchanged row. Had the role the right to UPDATE or DELETE,
    // with a policy hiding the rows, the statement would succeed and touch none.
    EXPECT_EQ(r.Error().Fault, TServerFault::Permission) << sql << ": " << r.Error().Message;
  }
  // Kept apart from the loop above because these statements take no parameter, and PostgreSQL
  // rejects a parameter that the statement does not use.
  for (const std::string sql :
       {"TRUNCATE vestrel.calibration_record",
        "INSERT INTO vestrel.workshop_member VALUES ('bancada_avulsa', 'Oficina Centro')",
        "UPDATE vestrel.workshop_member SET workshop = 'Oficina Norte'",
        "DELETE FROM vestrel.vestrel_schema"}) {
    const TServerResult r = QueryAndWait(c, sql);
    EXPECT_EQ(r.Error().Fault, TServerFault::Permission) << sql << ": " << r.Error().Message;
  }
  // It reads its own membership, no one else's.
  const TServerResult members = QueryAndWait(c, "SELECT role_name FROM vestrel.workshop_member");
  // The table has two members by now, so one row shows that the policy filters it for a station.
  ASSERT_EQ(members.Rows(), 1);
  EXPECT_EQ(members.Value(0, 0), "bancada_centro");
  EXPECT_EQ(Visible("fiscal", station), 1);
}

TEST_F(ServerPg, AnAuditorReadsAllAndWritesNothing) {
  const std::string station = NewStation();
  TServerConnection c(Url("bancada_centro"));
  ASSERT_EQ(UploadRecordAndWait(c, Sample(station, 1, "Oficina Centro")).Outcome,
            TUploadOutcome::Added);
  TServerConnection a(Url("fiscal"));
  const TUploadResult added = UploadRecordAndWait(a, Sample(NewStation(), 1, "Oficina Centro"));
  EXPECT_EQ(added.Error.Fault, TServerFault::Permission) << added.Error.Message;
  for (const std::string sql :
       {"UPDATE vestrel.calibration_record SET note = 'x' WHERE station = $1::uuid",
        "DELETE FROM vestrel.calibration_record WHERE station = $1::uuid"}) {
    const TServerResult r = QueryAndWait(a, sql, {station});
    EXPECT_EQ(r.Error().Fault, TServerFault::Permission) << sql << ": " << r.Error().Message;
  }
  const TServerResult members = QueryAndWait(a, "SELECT count(*) FROM vestrel.workshop_member");
  // Both rows from SetUpTestSuite, where a station sees its own alone. A case that added a member
  // to the shared database would break this count.
  EXPECT_EQ(members.Value(0, 0), "2");
}

// ---- One record, sent

TEST_F(ServerPg, TheSameRecordTwiceIsANoOp) {
  const std::string station = NewStation();
  TServerConnection c(Url("bancada_centro"));
  EXPECT_EQ(UploadRecordAndWait(c, Sample(station, 7, "Oficina Centro")).Outcome,
            TUploadOutcome::Added);
  // Station, id and digest are the same as before, as after a reply that was lost on its way:
  // sending again must be harmless and must not count as an error.
  EXPECT_EQ(UploadRecordAndWait(c, Sample(station, 7, "Oficina Centro")).Outcome,
            TUploadOutcome::AlreadyThere);
  EXPECT_EQ(Visible("fiscal", station), 1);
}

TEST_F(ServerPg, AnotherDigestUnderTheSameIdentityIsReportedNeverKept) {
  const std::string station = NewStation();
  TServerConnection c(Url("bancada_centro"));
  ASSERT_EQ(UploadRecordAndWait(c, Sample(station, 7, "Oficina Centro", Digest('a'))).Outcome,
            TUploadOutcome::Added);
  TServerRecord changed = Sample(station, 7, "Oficina Centro", Digest('b'));
  changed.Record.Vehicle = "ABC-1243";
  const TUploadResult r = UploadRecordAndWait(c, changed);
  EXPECT_EQ(r.Outcome, TUploadOutcome::DigestDiffers);
  // The digest reported back is the one the server holds, a, and not the b just sent, so the
  // caller can name both.
  EXPECT_EQ(r.StoredDigest, Digest('a'));
  const TServerResult kept = Exec(
      "fiscal", "SELECT digest, vehicle FROM vestrel.calibration_record WHERE station = $1::uuid",
      {station});
  ASSERT_EQ(kept.Rows(), 1);
  EXPECT_EQ(kept.Value(0, "digest"), Digest('a'));
  // The changed record had a vehicle and the first one had none. NULL here shows that the stored
  // row was not partly updated either.
  EXPECT_EQ(kept.Value(0, "vehicle"), std::nullopt);
}

TEST_F(ServerPg, AnIdentityHeldByAnotherWorkshopIsSaidSo) {
  // A journal copied to another workshop's computer sends the same identities from there.
  const std::string station = NewStation();
  TServerConnection c(Url("bancada_centro")), n(Url("bancada_norte"));
  ASSERT_EQ(UploadRecordAndWait(c, Sample(station, 1, "Oficina Centro")).Outcome,
            TUploadOutcome::Added);
  // Even the digest is the same as the stored one, yet this is not AlreadyThere. The workshop is
  // not part of a record's identity, so the row collides, while the policy keeps bancada_norte
  // from seeing it and comparing digests.
  EXPECT_EQ(UploadRecordAndWait(n, Sample(station, 1, "Oficina Norte")).Outcome,
            TUploadOutcome::HeldElsewhere);
  EXPECT_EQ(Visible("fiscal", station), 1);
}

TEST_F(ServerPg, EveryFieldArrivesInItsColumn) {
  const std::string station = NewStation();
  // The digests in this case use different letters, c for the upload, d and b for the chain and e
  // for the limits, so that two columns swapped in the INSERT would show.
  TServerRecord s = Sample(station, 12, "Oficina Centro", Digest('c'));
  TCalibrationRecord& r = s.Record;
  r.Computer = "BANCADA-2";
  r.User = "joana";
  r.Port = "ttyUSB0";
  r.UsbVendor = "0403";
  r.UsbProduct = "6001";
  r.UsbSerial = "A50285BI";
  r.Request = TRequestKind::Finish;
  // Sample gives 500 metres, which belong to its Start request. They are cleared so that the
  // metres column can be expected as NULL.
  r.Metres.reset();
  r.Outcome = TOutcome::Refused;
  r.RefusalReason = "in_run";
  r.FigureBefore = 4800;
  r.FigureAfter = 4812;
  r.PulsesCounted = 2406;
  // More digits than a short decimal form would keep. The query compares the column with the same
  // number as float8 on the server and returns "t" only if no bit was lost, which a comparison of
  // printed text could not promise.
  r.RunSeconds = 61.123456789012345;
  r.Vehicle = "ABC-1234";
  r.Operator = "Joana d'Ávila";
  // Quotes, a semicolon, a line break and a letter outside ASCII: the text must arrive unchanged,
  // which it would not if it were pasted into the statement unescaped.
  r.Note = "pneu \"novo\"; 2ª volta\nlinha";
  // One field here fills two columns: amends_id gets the 9 and amends_station gets the record's
  // own station, as an amendment refers to a record of the same journal.
  r.Amends = 9;
  r.AmendReason = "placa digitada errada";
  r.Station = "Bancada 2";
  r.WorkshopName = "Oficina Centro Ltda.";
  r.WorkshopAddress = "Rua das Flores, 10";
  r.WorkshopDocument = "12.345.678/0001-90";
  r.WorkshopResponsible = "Joana d'Ávila";
  r.Verdict = "fail";
  r.VerdictChecks = R"([{"key":"figure_change","value":12,"limit":10,"passed":false}])";
  r.LimitsProfile = "urbano";
  r.LimitsDigest = Digest('e');
  r.PreviousDigest = Digest('b');
  r.Digest = Digest('d');
  TServerConnection c(Url("bancada_centro"));
  ASSERT_EQ(UploadRecordAndWait(c, s).Outcome, TUploadOutcome::Added);

  const TServerResult row = Exec("fiscal",
                                 "SELECT *, to_char(time_utc AT TIME ZONE 'UTC', "
                                 "'YYYY-MM-DD HH24:MI:SS.MS') AS utc_text, "
                                 "run_seconds = $2::float8 AS exact "
                                 "FROM vestrel.calibration_record WHERE station = $1::uuid",
                                 {station, "61.123456789012345"});
  ASSERT_EQ(row.Rows(), 1) << row.Error().Message;
  const std::pair<const char*, std::optional<std::string>> expected[] = {
      {"id", "12"},
      {"digest", Digest('c')},
      {"workshop", "Oficina Centro"},
      {"received_by", "bancada_centro"},
      {"time_utc_ms", "1772700000123"},
      {"utc_text", "2026-03-05 08:40:00.123"},
      {"utc_offset_min", "-180"},
      {"program", "vestrel-cli"},
      {"program_version", "1.03"},
      {"computer", "BANCADA-2"},
      {"user_login", "joana"},
      {"port", "ttyUSB0"},
      {"usb_vendor", "0403"},
      {"usb_product", "6001"},
      {"usb_serial", "A50285BI"},
      {"request", "finish"},
      {"metres", std::nullopt},
      {"pulses_per_km", std::nullopt},
      {"outcome", "refused"},
      {"refusal_reason", "in_run"},
      {"figure_before", "4800"},
      {"figure_after", "4812"},
      {"pulses_counted", "2406"},
      {"exact", "t"},
      {"vehicle", "ABC-1234"},
      {"operator", "Joana d'Ávila"},
      {"note", "pneu \"novo\"; 2ª volta\nlinha"},
      {"amends_station", station},
      {"amends_id", "9"},
      {"amend_reason", "placa digitada errada"},
      {"station", station},
      {"station_name", "Bancada 2"},
      {"workshop_name", "Oficina Centro Ltda."},
      {"workshop_address", "Rua das Flores, 10"},
      {"workshop_document", "12.345.678/0001-90"},
      {"workshop_responsible", "Joana d'Ávila"},
      {"verdict", "fail"},
      {"verdict_checks", R"([{"key":"figure_change","value":12,"limit":10,"passed":false}])"},
      {"limits_profile", "urbano"},
      {"limits_digest", Digest('e')},
      {"chain_previous_digest", Digest('b')},
      {"chain_digest", Digest('d')},
  };
  // Looked up by column name, so columns may be added to the table or reordered without touching
  // the list. The values are PostgreSQL's text forms, hence "t" for true and "-180" for a number.
  for (const auto& [column, value] : expected) EXPECT_EQ(row.Value(0, column), value) << column;

  // What a station does not know arrives as NULL, not as an empty text.
  TServerRecord bare = Sample(station, 13, "Oficina Centro");
  ASSERT_EQ(UploadRecordAndWait(c, bare).Outcome, TUploadOutcome::Added);
  const TServerResult nulls =
      Exec("fiscal",
           "SELECT computer, vehicle, amends_station, amend_reason FROM "
           "vestrel.calibration_record WHERE station = $1::uuid AND id = 13",
           {station});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(nulls.Value(0, i), std::nullopt) << i;
  // Nor where, by whom, the verdict or the chain, for a record written before it kept them.
  const char* later[] = {"station_name",          "workshop_name",        "workshop_address",
                         "workshop_document",     "workshop_responsible", "verdict",
                         "verdict_checks",        "limits_profile",       "limits_digest",
                         "chain_previous_digest", "chain_digest"};
  const TServerResult unknown = Exec(
      "fiscal", "SELECT * FROM vestrel.calibration_record WHERE station = $1::uuid AND id = 13",
      {station});
  ASSERT_EQ(unknown.Rows(), 1) << unknown.Error().Message;
  for (const char* column : later) EXPECT_EQ(unknown.Value(0, column), std::nullopt) << column;
}

TEST_F(ServerPg, ManyRecordsQueuedGoInOrderWithoutWaitingEachOther) {
  const std::string station = NewStation();
  TServerConnection c(Url("bancada_centro"));
  std::vector<std::pair<int64_t, TUploadOutcome>> outcomes;
  // These calls only queue the records, and the first of them starts the connection. Each reply
  // keeps its own copy of id, because the loop has moved on by the time it runs.
  for (int64_t id = 1; id <= 20; ++id)
    UploadRecord(c, Sample(station, id, "Oficina Centro"),
                 [&outcomes, id](TUploadResult r) { outcomes.emplace_back(id, r.Outcome); });
  // Sent once the connection is made, from its own loop.
  EXPECT_NE(c.State(), TServerState::Closed);
  ASSERT_TRUE(RunUntil(c, [&] { return outcomes.size() == 20; }));
  for (int64_t id = 1; id <= 20; ++id) {
    // Replies are stored as they arrive, so id 1 must be at index 0 and id 20 at index 19. Any
    // overtaking would show here.
    EXPECT_EQ(outcomes[static_cast<size_t>(id - 1)].first, id);
    EXPECT_EQ(outcomes[static_cast<size_t>(id - 1)].second, TUploadOutcome::Added);
  }
  EXPECT_EQ(Visible("fiscal", station), 20);
}

// ---- The server lost, slow, and back

TEST_F(ServerPg, AnAnswerTooLongInComingGivesTheConnectionUp) {
  TConnectionOptions quick;
  // Far shorter than the 5 s the statement sleeps, so the timeout is bound to come first. The
  // lower limit of 0.25 s leaves some room for the clock, and the upper one of 2 s shows that the
  // answer was not waited for.
  quick.QueryTimeout = 300ms;
  TServerConnection c(Url("bancada_centro"), quick);
  ASSERT_TRUE(ConnectAndWait(c)) << c.Error().Message;
  const auto start = TServerClock::now();
  const TServerResult r = QueryAndWait(c, "SELECT pg_sleep(5)");
  const double spent = std::chrono::duration<double>(TServerClock::now() - start).count();
  EXPECT_EQ(r.Error().Fault, TServerFault::CannotReach) << r.Error().Message;
  EXPECT_NE(r.Error().Message.find("did not answer"), std::string::npos) << r.Error().Message;
  EXPECT_GE(spent, 0.25);
  EXPECT_LT(spent, 2.0);
  // The whole connection is given up and not just the query, so the caller has to connect again
  // before the next one.
  EXPECT_EQ(c.State(), TServerState::Failed);
}

TEST_F(ServerPg, AServerGoneIsSeenAtOnceAndReconnectedOnceBack) {
  TServerConnection c(Url("bancada_centro"));
  ASSERT_TRUE(ConnectAndWait(c)) << c.Error().Message;
  Server->Stop(true);
  // Idle, yet the connection watches its socket: the server's end is news.
  EXPECT_TRUE(RunUntil(
      c, [&] { return c.State() == TServerState::Failed; }, TServerClock::now() + 10s));
  EXPECT_EQ(c.Error().Fault, TServerFault::CannotReach) << c.Error().Message;
  // A query does not revive a failed connection; it gets the failure. The explicit connect on the
  // next line does try again, and fails because nothing listens on the port.
  EXPECT_FALSE(QueryAndWait(c, "SELECT 1").Ok());
  EXPECT_FALSE(ConnectAndWait(c));
  EXPECT_EQ(c.Error().Fault, TServerFault::CannotReach) << c.Error().Message;

  // Comes back on the same port, so the URL that c was made with still leads to it and the same
  // object can be used again. It also leaves the server running for a case that comes later.
  Server->Start();
  ASSERT_TRUE(ConnectAndWait(c)) << c.Error().Message;
  const TServerResult r = QueryAndWait(c, "SELECT 1");
  EXPECT_EQ(r.Value(0, 0), "1") << r.Error().Message;

  // An orderly restart ends the session as well, and what was added stays.
  const std::string station = NewStation();
  const TUploadResult added = UploadRecordAndWait(c, Sample(station, 1, "Oficina Centro"));
  ASSERT_EQ(added.Outcome, TUploadOutcome::Added) << added.Error.Message;
  Server->Restart();
  EXPECT_TRUE(RunUntil(
      c, [&] { return c.State() == TServerState::Failed; }, TServerClock::now() + 10s));
  EXPECT_EQ(c.Error().Fault, TServerFault::CannotReach) << c.Error().Message;
  // Asked over a new connection, since c still belongs to the ended session: the record was
  // committed before the restart and has to be there after it.
  EXPECT_EQ(Visible("fiscal", station), 1);
}

}  // namespace
