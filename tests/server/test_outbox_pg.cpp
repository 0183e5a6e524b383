// The stations' outbox against a real PostgreSQL 15: vestrel-cli processes, each with its own
// journal and simulator, keeping records while the server crashes and comes back and while
// some of them are killed mid-send; a journal changed by hand after sending; a server that
// does not answer. One cluster for the whole program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "Connection.h"
#include "Digest.h"
#include "Journal.h"
#include "LoopbackListener.h"
#include "Outbox.h"
#include "PgServer.h"
#include "ServerSchema.h"
#include "TempDir.h"

#include <sqlite3.h>

namespace {

using namespace std::chrono_literals;

TPgServer* Server = nullptr;

// The journal's file as anyone with it could change it, with SQLite's own library.
class TRawDb {
 public:
  explicit TRawDb(const std::string& file) { sqlite3_open(file.c_str(), &Db); }
  ~TRawDb() { sqlite3_close(Db); }
  void Query(const std::string& sql) {
    char* error = nullptr;
    sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(error, nullptr) << error;
    sqlite3_free(error);
  }

 private:
  sqlite3* Db = nullptr;
};

std::string StationUrl() {
  return Server->Url("bancada", "vestrel",
                     "sslmode=verify-full sslrootcert=" + Server->CaFile() + " connect_timeout=2");
}

TServerUrl AuditorUrl() {
  return ParseServerUrl(
      Server->Url("auditora", "vestrel", "sslmode=verify-full sslrootcert=" + Server->CaFile()));
}

// What the server holds of a station: id -> digest.
std::map<int64_t, std::string> Held(const std::string& station) {
  TServerConnection c(AuditorUrl());
  const TServerResult r = QueryAndWait(
      c, "SELECT id, digest FROM vestrel.calibration_record WHERE station = $1::uuid", {station});
  EXPECT_TRUE(r.Ok()) << r.Error().Message;
  std::map<int64_t, std::string> held;
  for (int i = 0; i < r.Rows(); ++i) held[std::stoll(*r.Value(i, 0))] = r.Value(i, 1).value_or("");
  return held;
}

// Every record of the journal on the server once, under its digest.
void ExpectAllHeld(const std::string& journalFile) {
  TJournal journal = TJournal::Reader(journalFile);
  TOutbox outbox(journal);
  const std::string station = outbox.Station();
  const auto held = Held(station);
  const auto records = journal.Read();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(held.size(), records.size()) << journalFile;
  for (const TCalibrationRecord& r : records) {
    const auto h = held.find(r.Id);
    ASSERT_NE(h, held.end()) << journalFile << " record " << r.Id;
    EXPECT_EQ(h->second, RecordDigest(r)) << journalFile << " record " << r.Id;
  }
  EXPECT_EQ(outbox.WaitingCount(), 0);
}

class OutboxPg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new TPgServer();
    Server->AddRole("dono", "CREATEROLE");
    Server->Sql("CREATE DATABASE vestrel OWNER dono");
    TServerConnection owner(ParseServerUrl(Server->Url("dono", "vestrel")));
    ServerInit(owner);
    Server->AddRole("bancada", "IN ROLE vestrel_station");
    Server->AddRole("auditora", "IN ROLE vestrel_auditor");
    const TServerResult r = QueryAndWait(
        owner, "INSERT INTO vestrel.workshop_member VALUES ('bancada', 'Oficina Centro')");
    if (!r.Ok()) throw std::runtime_error(r.Error().Message);
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    if (!Server->Running()) Server->Start();
  }

  TTempDir Dir;
  std::string Journal(const std::string& name) {
    return Dir.Path.string() + "/" + name + ".sqlite";
  }
  // vestrel-cli as a station runs it: its journal, the server in VESTREL_SERVER.
  std::vector<std::string> Env(const std::string& journal, const std::string& url = StationUrl()) {
    return {"VESTREL_RECORDS=" + journal, "VESTREL_SERVER=" + url,
            "VESTREL_CONFIG=" + Dir.Path.string() + "/none.toml"};
  }
};

// The settings file VESTREL_CONFIG names must exist; an empty one names nothing.
void WriteEmptySettings(const std::string& dir) {
  std::fclose(std::fopen((dir + "/none.toml").c_str(), "w"));
}

// 8 stations write while the server is stopped (immediately: a crash) and started again, and
// 5 are killed by SIGKILL in the middle of a `records sync`; afterwards each journal's records
// are on the server once each, under the journal's digests. Scaled to 100 records a station
// and 10 restarts, so that it takes about 15 s here rather than minutes.
TEST_F(OutboxPg, EveryRecordOfEveryStationOnceThroughCrashesAndKills) {
  WriteEmptySettings(Dir.Path.string());
  constexpr int Stations = 8, Records = 100, Restarts = 10, Killed = 5;
  std::vector<std::unique_ptr<TSim>> sims;
  std::vector<std::unique_ptr<TProcess>> writers;
  for (int s = 0; s < Stations; ++s) {
    sims.push_back(std::make_unique<TSim>(std::vector<std::string>{}));
    TProcess::TSpawn spawn;
    spawn.Argv = {"/bin/sh", "-c",
                  "i=0; while [ $i -lt " + std::to_string(Records) +
                      " ]; do \"$0\" --port \"$1\" --send-timeout 0.5 -q force $((1000 + i)) "
                      ">/dev/null || exit 1; i=$((i + 1)); done",
                  VESTREL_CLI_PATH, sims.back()->Port};
    spawn.Env = Env(Journal("s" + std::to_string(s)));
    writers.push_back(std::make_unique<TProcess>(spawn));
  }
  for (int i = 0; i < Restarts; ++i) {
    std::this_thread::sleep_for(300ms);
    Server->Stop(true);
    std::this_thread::sleep_for(300ms);
    Server->Start();
  }
  for (auto& w : writers) ASSERT_EQ(w->Wait(60000), 0) << w->Err;
  for (int s = 0; s < Killed; ++s) {
    TProcess::TSpawn spawn;
    spawn.Argv = {VESTREL_CLI_PATH, "records", "sync"};
    spawn.Env = Env(Journal("s" + std::to_string(s)));
    TProcess sync(spawn);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * s));
    sync.Signal(SIGKILL);
    sync.Wait(5000);
  }
  for (int s = 0; s < Stations; ++s) {
    const std::string file = Journal("s" + std::to_string(s));
    const TRun r = Cli({"records", "sync", "--json"}, Env(file));
    EXPECT_EQ(r.Code, 0) << Show(r);
    EXPECT_NE(r.Out.find("\"waiting\":0"), std::string::npos) << r.Out;
    ExpectAllHeld(file);
    EXPECT_EQ(TJournal::Reader(file).Read().size(), static_cast<size_t>(Records));
  }
}

// A record changed by hand after it was sent is named at the next sync, which fails, and the
// server's copy stays as it was sent; a record changed before it was sent goes as it is then.
TEST_F(OutboxPg, AJournalChangedAfterSendingIsFoundAndNeverOverwritten) {
  WriteEmptySettings(Dir.Path.string());
  TSim sim({});
  const std::string file = Journal("changed");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Cli({"--port", sim.Port, "--send-timeout", "0", "force", "1200"}, Env(file)).Code, 0);
  TRun r = Cli({"records", "sync"}, Env(file));
  ASSERT_EQ(r.Code, 0) << Show(r);
  TJournal reader = TJournal::Reader(file);
  const std::string station = TOutbox(reader).Station();
  const std::string sentDigest = Held(station).at(2);

  // By hand, as someone with the file would: the guard triggers dropped, a field changed.
  TRawDb raw(file);
  raw.Query("DROP TRIGGER record_never_changed");
  raw.Query("UPDATE calibration_record SET vehicle = 'ABC1D23' WHERE id = 2");
  r = Cli({"records", "sync", "--json"}, Env(file));
  EXPECT_EQ(r.Code, 65) << Show(r);
  EXPECT_NE(r.Err.find("record 2 was changed in the journal after it was sent"), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Out.find("\"record\":2,\"problem\":\"changed-after-sent\""), std::string::npos)
      << r.Out;
  EXPECT_EQ(Held(station).at(2), sentDigest);
  EXPECT_EQ(r.Out.find("\"record\":1,"), std::string::npos) << "only the changed one";

  // A record changed before it went: the server has none, so it takes it as it is.
  ASSERT_EQ(Cli({"--port", sim.Port, "--send-timeout", "0", "force", "1300"}, Env(file)).Code, 0);
  raw.Query("UPDATE calibration_record SET note = 'by hand' WHERE id = 4");
  r = Cli({"records", "sync"}, Env(file));
  EXPECT_EQ(r.Code, 65) << "record 2 still differs\n" << Show(r);
  TJournal again = TJournal::Reader(file);
  EXPECT_EQ(Held(station).at(4), RecordDigest(*again.Find(4)));
}

// What the server holds reads back as the journal has it: `records --from-server --json` gives
// each record as `records --json` does, the journal's identity beside it, whether a field was
// kept or left empty (NULL on the server, null in both listings).
TEST_F(OutboxPg, TheServersCopyReadsBackAsTheJournalHasIt) {
  WriteEmptySettings(Dir.Path.string());
  const std::string file = Journal("round-trip");
  {
    TJournal journal(file, "vestrel-cli", "1.03");
    TCalibrationRecord full;
    full.Port = "ttyUSB0";
    full.Request = TRequestKind::Force;
    full.PulsesPerKm = 4812;
    full.FigureBefore = 4800;
    full.FigureAfter = 4812;
    full.Vehicle = "ABC-1234";
    full.Operator = "Joana d'Ávila";
    full.Station = "Bancada 2";
    full.WorkshopName = "Oficina Centro Ltda.";
    full.WorkshopAddress = "Rua das Flores, 10 — Centro";
    full.WorkshopDocument = "12.345.678/0001-90";
    full.WorkshopResponsible = "Eng. Marta Souza";
    full.Verdict = "fail";
    full.VerdictChecks = R"([{"key":"figure_change","value":12,"limit":10,"passed":false}])";
    full.LimitsProfile = "urbano";
    full.LimitsDigest = std::string(64, 'e');
    ASSERT_TRUE(journal.Record(full).Recorded);
    TCalibrationRecord bare;
    bare.Request = TRequestKind::Start;
    bare.Metres = 500;
    ASSERT_TRUE(journal.Record(bare).Recorded);
  }
  TRun r = Cli({"records", "sync"}, Env(file));
  ASSERT_EQ(r.Code, 0) << Show(r);
  TJournal reader = TJournal::Reader(file);
  const std::string station = TOutbox(reader).Station();

  // The role reads its whole workshop's: this journal's are those under its identity.
  const auto lines = [&station](const std::string& text) {
    std::map<int64_t, nlohmann::ordered_json> byId;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::ordered_json::parse(line);
      if (j.contains("station_id") && j["station_id"] != station) continue;
      byId[j.at("id").get<int64_t>()] = j;
    }
    return byId;
  };
  const TRun local = Cli({"records", "--json"}, Env(file));
  ASSERT_EQ(local.Code, 0) << Show(local);
  const TRun remote = Cli({"records", "--from-server", "--json"}, Env(file));
  ASSERT_EQ(remote.Code, 0) << Show(remote);
  auto journalSays = lines(local.Out);
  auto serverSays = lines(remote.Out);
  ASSERT_EQ(journalSays.size(), 2u) << local.Out;
  ASSERT_EQ(serverSays.size(), 2u) << remote.Out;
  for (auto& [id, j] : serverSays) {
    EXPECT_EQ(j.at("station_id"), station) << id;
    j.erase("station_id");
    EXPECT_EQ(j, journalSays.at(id)) << "record " << id;
  }
  const auto& full = journalSays.at(1);
  EXPECT_EQ(full.at("station"), "Bancada 2");
  EXPECT_EQ(full.at("verdict"), "fail");
  EXPECT_TRUE(full.at("digest").is_string()) << full;
  EXPECT_TRUE(full.at("previous_digest").is_null()) << full;
  EXPECT_EQ(journalSays.at(2).at("previous_digest"), full.at("digest"));
  EXPECT_TRUE(journalSays.at(2).at("workshop_name").is_null()) << journalSays.at(2);

  // Empty is NULL on the server, not an empty text.
  TServerConnection auditor(AuditorUrl());
  const TServerResult bare =
      QueryAndWait(auditor,
                   "SELECT station_name, workshop_name, workshop_address, workshop_document, "
                   "workshop_responsible, verdict, verdict_checks, limits_profile, limits_digest "
                   "FROM vestrel.calibration_record WHERE station = $1::uuid AND id = 2",
                   {station});
  ASSERT_EQ(bare.Rows(), 1) << bare.Error().Message;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(bare.Value(0, i), std::nullopt) << i;
}

// A server that accepts and never answers costs the first command --send-timeout, and the
// commands after it within the retry interval nothing; `records sync` says 69.
TEST_F(OutboxPg, AServerThatDoesNotAnswerCostsABatchOneTimeout) {
  WriteEmptySettings(Dir.Path.string());
  TLoopbackListener silent;
  const std::string url = "host=127.0.0.1 port=" + std::to_string(silent.Port()) +
                          " dbname=vestrel user=bancada sslmode=require connect_timeout=30";
  TSim sim({});
  const std::string file = Journal("silent");
  const auto start = std::chrono::steady_clock::now();
  constexpr int Batch = 20;
  for (int i = 0; i < Batch; ++i) {
    const TRun r = Cli({"--port", sim.Port, "-q", "force", "1100"}, Env(file, url));
    ASSERT_EQ(r.Code, 0) << Show(r);
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  // One try of 2 s, then each command about what it costs with no server at all.
  EXPECT_LT(spent, 2s + Batch * 250ms);
  TJournal reader = TJournal::Reader(file);
  TOutbox outbox(reader);
  EXPECT_EQ(outbox.WaitingCount(), Batch);
  EXPECT_TRUE(outbox.Contact().FailedAtMs.has_value());

  const auto syncStart = std::chrono::steady_clock::now();
  const TRun r =
      Cli({"records", "sync", "--json"},
          Env(file, "host=127.0.0.1 port=" + std::to_string(silent.Port()) +
                        " dbname=vestrel user=bancada sslmode=require connect_timeout=1"));
  EXPECT_EQ(r.Code, 69) << Show(r);
  EXPECT_LT(std::chrono::steady_clock::now() - syncStart, 5s);
  EXPECT_NE(r.Out.find("\"exit\":69"), std::string::npos) << r.Out;
}

}  // namespace
