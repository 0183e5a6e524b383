// vestrel-cli's calibration records: what each request leaves in the journal, written by the
// real program against the real simulator and read back through the journal library, and the
// records command's filters, forms, certificate and amendments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "Journal.h"
#include "Output.h"
#include "Pty.h"
#include "RecordsTest.h"
#include "TempDir.h"

namespace {

using nlohmann::json;

// The "recorded" key of the last JSON line of a run's output.
json RecordedKey(const TRun& r) {
  std::istringstream lines(r.Out);
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  const json j = json::parse(last, nullptr, false);
  return j.is_object() && j.contains("recorded") ? j["recorded"] : json();
}

// What SQLite's own check says of the file: "ok" for a sound one.
std::string IntegrityCheck(const std::string& journal) {
  sqlite3* db = nullptr;
  std::string answer = "cannot be opened";
  if (sqlite3_open_v2(journal.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW)
      answer = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return answer;
}

std::vector<TCalibrationRecord> OldestFirst(const std::string& journal) {
  auto all = TJournal(journal, "test", "0").Read();
  std::reverse(all.begin(), all.end());
  return all;
}

// ---- what each request leaves --------------------------------------------------------------

// A session of every request the program sends, each kind with its outcome, values, figures and
// the names given; each JSON result names the record it left. The simulator drives at 360 km/h
// and counts 1000 pulses a km: 100 pulses a second.
TEST(CliRecords, EachRequestLeavesItsRecord) {
  TSim sim({"--speed", "360"});
  const TTempDir temp;
  const std::string journal = temp / "journal.sqlite";
  const auto cli = [&](std::vector<std::string> args) {
    const TRun r = RecordingCli(journal, With({"--json", "--port", sim.Port}, args));
    return r;
  };
  struct TStep {
    std::vector<std::string> Args;
    int Code;
  };
  const TStep steps[] = {
      {{"force", "1234", "--vehicle", "ABC-1234", "--operator", "Joana", "--note", "a, b"}, 0},
      {{"finish"}, 1},
      {{"start", "200"}, 0},
      {{"start", "200"}, 1},
      {{"cancel"}, 0},
      {{"calibrate", "100", "--finish-after-pulses", "50"}, 0},
  };
  std::vector<json> recorded;
  std::string calibrated;
  for (const TStep& step : steps) {
    const TRun r = cli(step.Args);
    SCOPED_TRACE(step.Args[0] + "\n" + Show(r));
    ASSERT_EQ(r.Code, step.Code);
    recorded.push_back(RecordedKey(r));
    calibrated = r.Out;
  }

  const auto all = OldestFirst(journal);
  ASSERT_EQ(all.size(), 7u);  // the calibration leaves its start and its finish
  // Each result names the record its request left (a calibration, its finish's).
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(recorded[i], all[i].Id) << i;
  EXPECT_EQ(recorded[5], all[6].Id);

  for (const TCalibrationRecord& r : all) {
    EXPECT_EQ(r.Port, sim.Port);
    EXPECT_EQ(r.Program, "vestrel-cli");
    EXPECT_EQ(r.Version, VESTREL_VERSION);
    EXPECT_GT(r.TimeUtcMs, 0);
  }
  const TCalibrationRecord& force = all[0];
  EXPECT_EQ(force.Request, TRequestKind::Force);
  EXPECT_EQ(force.Outcome, TOutcome::Accepted);
  EXPECT_EQ(force.PulsesPerKm, 1234);
  EXPECT_EQ(force.FigureBefore, 0);
  EXPECT_EQ(force.FigureAfter, 1234);
  EXPECT_EQ(force.Vehicle, "ABC-1234");
  EXPECT_EQ(force.Operator, "Joana");
  EXPECT_EQ(force.Note, "a, b");
  EXPECT_EQ(all[1].Vehicle, "");  // the names belong to the run that gave them

  EXPECT_EQ(all[1].Request, TRequestKind::Finish);
  EXPECT_EQ(all[1].Outcome, TOutcome::Refused);
  EXPECT_EQ(all[1].FigureBefore, 1234);
  EXPECT_EQ(all[1].FigureAfter, std::nullopt);  // nothing changed it

  EXPECT_EQ(all[2].Request, TRequestKind::Start);
  EXPECT_EQ(all[2].Metres, 200);
  EXPECT_EQ(all[2].Outcome, TOutcome::Accepted);
  EXPECT_EQ(all[3].Outcome, TOutcome::Refused);  // a run was going
  EXPECT_EQ(all[4].Request, TRequestKind::Cancel);
  EXPECT_EQ(all[4].Outcome, TOutcome::Accepted);

  EXPECT_EQ(all[5].Request, TRequestKind::Start);
  EXPECT_EQ(all[5].Metres, 100);
  const TCalibrationRecord& finish = all[6];
  EXPECT_EQ(finish.Request, TRequestKind::Finish);
  EXPECT_EQ(finish.Outcome, TOutcome::Accepted);
  EXPECT_EQ(finish.FigureBefore, 1234);
  EXPECT_EQ(finish.Metres, 100);
  ASSERT_TRUE(finish.PulsesCounted && finish.FigureAfter && finish.RunSeconds);
  EXPECT_GE(*finish.PulsesCounted, 50);
  EXPECT_GT(*finish.RunSeconds, 0.3);
  EXPECT_LT(*finish.RunSeconds, 10);
  // The figure recorded is the one the program printed, worked out from the pulses it counted.
  const json printed = json::parse(calibrated.substr(calibrated.rfind('{')));
  EXPECT_EQ(printed["calibration_pulses"], *finish.FigureAfter);
  EXPECT_EQ(printed["pulses"], *finish.PulsesCounted);
}

// Each record names the workshop, the station and the operator in force: the settings' (here
// the one file VESTREL_CONFIG names), an operator given for the run winning over the station's;
// without a file, the station is the computer and the operator the login, as `settings` says.
TEST(CliRecords, EachRecordSaysWhereAndByWhom) {
  TSim sim({});
  const TTempDir temp;
  const std::string journal = temp / "journal.sqlite";
  const std::string config = temp / "vestrel.toml";
  std::ofstream(config) << R"([workshop]
name = "Oficina Boa Estrada"
address = "Rua das Flores, 120, Campinas - SP"
document = "12.345.678/0001-90"
responsible = "Joana Silva"
[station]
name = "bancada-2"
operator = "Ana Lima"
)";
  const std::vector<std::string> withFile = {"VESTREL_CONFIG=" + config};
  ASSERT_EQ(RecordingCli(journal, {"--port", sim.Port, "force", "1000"}, withFile).Code, 0);
  ASSERT_EQ(
      RecordingCli(journal, {"--port", sim.Port, "--operator", "Joana", "force", "1001"}, withFile)
          .Code,
      0);
  const std::string none = temp / "none";
  std::filesystem::create_directories(none);
  const std::vector<std::string> noFile = {"VESTREL_TEST_ROOT=" + none, "XDG_CONFIG_HOME=" + none};
  ASSERT_EQ(RecordingCli(journal, {"--port", sim.Port, "force", "1002"}, noFile).Code, 0);

  const auto all = OldestFirst(journal);
  ASSERT_EQ(all.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].WorkshopName, "Oficina Boa Estrada");
    EXPECT_EQ(all[i].WorkshopAddress, "Rua das Flores, 120, Campinas - SP");
    EXPECT_EQ(all[i].WorkshopDocument, "12.345.678/0001-90");
    EXPECT_EQ(all[i].WorkshopResponsible, "Joana Silva");
    EXPECT_EQ(all[i].Station, "bancada-2");
  }
  EXPECT_EQ(all[0].Operator, "Ana Lima");
  EXPECT_EQ(all[1].Operator, "Joana");

  const json defaults =
      json::parse(Cli({"--json", "settings"}, noFile, -1, {"VESTREL_CONFIG"}).Out);
  EXPECT_EQ(all[2].WorkshopName, "");
  EXPECT_EQ(all[2].Station, defaults["station"]["name"]["value"]);
  EXPECT_EQ(all[2].Operator, defaults["station"]["operator"]["value"]);
  EXPECT_EQ(all[2].Station, all[2].Computer);

  // The listing carries them under their keys.
  const TRun listed = RecordingCli(journal, {"--json", "records"});
  std::istringstream lines(listed.Out);
  std::string newest, second;
  std::getline(lines, newest);
  std::getline(lines, second);
  const json j = json::parse(second);
  EXPECT_EQ(j["workshop_name"], "Oficina Boa Estrada");
  EXPECT_EQ(j["workshop_responsible"], "Joana Silva");
  EXPECT_EQ(j["station"], "bancada-2");
  EXPECT_EQ(j["operator"], "Joana");
  EXPECT_TRUE(json::parse(newest)["workshop_name"].is_null());
}

// A finish's record carries the count the device worked the figure out from, as the device
// still shows it after the finish, and so does calibrate's result. Here every reply comes 150 ms
// late, so the status read before the finish went out is some 15 pulses short of that count,
// and 150 pulses/km off the figure over 100 m.
TEST(CliRecords, TheFinishsCountGivesItsFigure) {
  TSim sim({"--speed", "360", "--reply-delay", "150"});
  const TTempDir temp;
  const std::string journal = temp / "journal.sqlite";
  ASSERT_EQ(RecordingCli(journal, {"--port", sim.Port, "start", "100"}).Code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  TRun r = RecordingCli(journal, {"--port", sim.Port, "finish"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  r = RecordingCli(
      journal, {"--json", "--port", sim.Port, "calibrate", "100", "--finish-after-seconds", "0.8"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  const json printed = json::parse(r.Out.substr(r.Out.rfind('{')));

  const auto all = OldestFirst(journal);
  ASSERT_EQ(all.size(), 4u);
  for (const size_t i : {1u, 3u}) {
    const TCalibrationRecord& finish = all[i];
    SCOPED_TRACE(JsonLine(finish));
    ASSERT_EQ(finish.Request, TRequestKind::Finish);
    ASSERT_TRUE(finish.Metres && finish.PulsesCounted && finish.FigureAfter);
    EXPECT_GT(*finish.PulsesCounted, 50);
    EXPECT_TRUE(FigureFollowsFromCount(*finish.Metres, *finish.PulsesCounted, *finish.FigureAfter));
    EXPECT_EQ(CertificateHtml(finish).find("id=\"pulses-note\""), std::string::npos);
  }
  EXPECT_EQ(printed["pulses"], *all[3].PulsesCounted);
  EXPECT_EQ(printed["calibration_pulses"], *all[3].FigureAfter);
}

// A request nobody answers is recorded as such, with no figure, and its exit status stays.
TEST(CliRecords, UnansweredRequestIsRecordedAsNoAnswer) {
  TPty silent;
  const TTempDir temp;
  const std::string journal = temp / "journal.sqlite";
  const TRun r =
      RecordingCli(journal, {"--json", "-t", "0.1", "--port", silent.Path(), "force", "77"});
  SCOPED_TRACE(Show(r));
  EXPECT_EQ(r.Code, 2);
  const auto all = OldestFirst(journal);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Outcome, TOutcome::NoAnswer);
  EXPECT_EQ(all[0].PulsesPerKm, 77);
  EXPECT_EQ(all[0].FigureBefore, std::nullopt);
  EXPECT_EQ(all[0].FigureAfter, std::nullopt);
  EXPECT_EQ(RecordedKey(r), all[0].Id);
}

// The device goes while a cancel waits for its answer: the record says so, and the failure
// record names it.
TEST(CliRecords, DeviceGoneWhileWaitingIsRecorded) {
  TPty line;
  const TTempDir temp;
  const std::string journal = temp / "journal.sqlite";
  TProcess::TSpawn s;
  s.Argv = {VESTREL_CLI_PATH, "--json", "-t", "5", "--port", line.Path(), "cancel"};
  s.Env = {"VESTREL_RECORDS=" + journal};
  s.Unset = {"VESTREL_NO_RECORD", "VESTREL_PORT"};
  TProcess p(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  line.CloseMaster();
  const TRun r{p.Wait(10000), p.Out, p.Err};
  SCOPED_TRACE(Show(r));
  EXPECT_EQ(r.Code, 3);
  const auto all = OldestFirst(journal);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Request, TRequestKind::Cancel);
  EXPECT_EQ(all[0].Outcome, TOutcome::DeviceGone);
  EXPECT_EQ(RecordedKey(r), all[0].Id);
}

// --no-record (or VESTREL_NO_RECORD) keeps nothing and says nothing of records; a journal that
// cannot be written costs the record but neither the outcome nor the exit status.
TEST(CliRecords, NoRecordAndAnUnwritableJournal) {
  TSim sim({});
  const TTempDir temp;
  const std::string journal = temp / "journal.sqlite";

  TRun r = RecordingCli(journal, {"--json", "--no-record", "--port", sim.Port, "force", "900"});
  EXPECT_EQ(r.Code, 0) << Show(r);
  EXPECT_EQ(r.Out, "{\"result\":\"accepted\",\"port\":\"" + sim.Port +
                       "\",\"calibration_pulses\":900,\"recorded\":false}\n");
  EXPECT_FALSE(std::filesystem::exists(journal));

  // A file where the journal's folder should be: no folder can be made there, root or not.
  std::ofstream(temp / "file") << "x";
  const std::string blocked = temp / "file/journal.sqlite";
  for (const auto& [args, code] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"force", "900"}, 0}, {{"finish"}, 1}}) {
    r = RecordingCli(blocked, With({"--json", "--port", sim.Port}, args));
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, code);
    EXPECT_EQ(RecordedKey(r), false);
    EXPECT_NE(r.Out.find(code == 0 ? "\"accepted\"" : "\"refused\""), std::string::npos);
    EXPECT_NE(r.Err.find("the calibration record could not be kept"), std::string::npos);
  }
}

// --require-record, for a line that may not ship a sensor without its record: a request done
// whose record could not be kept is a failure of its own, its outcome printed and said all the
// same; a request kept, or refused, keeps its exit status; and a run that is to keep no record
// is refused before anything is sent.
TEST(CliRecords, RequireRecordFailsARequestWhoseRecordIsLost) {
  TSim sim({"--speed", "360"});
  const TTempDir temp;
  // A file where the journal's folder should be: no folder can be made there, root or not.
  std::ofstream(temp / "file") << "x";
  const std::string blocked = temp / "file/journal.sqlite", journal = temp / "journal.sqlite";
  const struct {
    const char* Name;
    std::string Journal;
    std::vector<std::string> Args;  // after --json --require-record --port PORT
    std::vector<std::string> Env;
    int Code;
    const char* Result;  // of the first record
    const char* Figure;  // the device's afterwards, when the case sets one
  } cases[] = {
      {"a forced figure, unrecorded", blocked, {"force", "900"}, {}, 4, "accepted", "900"},
      {"a forced figure, recorded", journal, {"force", "901"}, {}, 0, "accepted", "901"},
      {"a calibration, unrecorded",
       blocked,
       {"calibrate", "100", "--finish-after-pulses", "20"},
       {},
       4,
       "accepted",
       nullptr},
      {"a refusal, unrecorded", blocked, {"finish"}, {}, 1, "refused", nullptr},
      {"--no-record beside it", journal, {"--no-record", "force", "902"}, {}, 64, "error", nullptr},
      {"VESTREL_NO_RECORD beside it",
       journal,
       {"force", "903"},
       {"VESTREL_NO_RECORD=1"},
       64,
       "error",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun r = RecordingCli(
        c.Journal, With({"--json", "--require-record", "--port", sim.Port}, c.Args), c.Env);
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, c.Code);
    std::istringstream lines(r.Out);
    std::vector<json> records;
    for (std::string line; std::getline(lines, line);) records.push_back(json::parse(line));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front()["result"], c.Result);
    EXPECT_EQ(records.front()["recorded"].is_number(), c.Code == 0);
    if (c.Code == 4) {
      // The outcome first, then the failure, each said on standard error too.
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records.back()["result"], "error");
      EXPECT_EQ(records.back()["exit"], 4);
      EXPECT_EQ(records.back()["reason"], "not_recorded");
      EXPECT_NE(r.Err.find("the calibration record could not be kept"), std::string::npos);
      EXPECT_NE(r.Err.find("vestrel-cli: --require-record: the device took "), std::string::npos);
    }
    const TRun now = Cli({"--port", sim.Port, "status"});
    if (c.Figure != nullptr) {
      EXPECT_NE(now.Out.find(std::string("calibration_pulses: ") + c.Figure + "\n"),
                std::string::npos)
          << Show(now);
    }
    if (c.Code == 64) {  // refused, and nothing sent
      EXPECT_NE(r.Err.find("--require-record asks for the records that"), std::string::npos);
      EXPECT_EQ(now.Out.find("calibration_pulses: " + c.Args.back() + "\n"), std::string::npos)
          << Show(now);
    }
    if (c.Args.front() == "calibrate") {
      EXPECT_NE(r.Err.find("--require-record: the device took the finish: the new figure is"),
                std::string::npos);
    }
  }
  EXPECT_EQ(OldestFirst(journal).size(), 1u);  // the one forced figure recorded
}

// VESTREL_NO_RECORD turns recording off only with a value that means yes. One that could mean
// either (0, no) is refused before anything is sent, since taken either way it would keep or
// lose records without a word; and every JSON result says whether it left one.
TEST(CliRecords, NoRecordVariableTakesOnlyAYes) {
  const struct {
    const char* Value;
    int Code;
    bool Kept;  // a record in the journal, its id in the result
  } cases[] = {
      {"1", 0, false},    {"true", 0, false}, {"YES", 0, false},    {"On", 0, false},
      {"", 0, true},      {"0", 64, false},   {"false", 64, false}, {"no", 64, false},
      {"off", 64, false}, {"2", 64, false},
  };
  TSim sim({});
  int figure = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("VESTREL_NO_RECORD=") + c.Value);
    const TTempDir temp;
    const std::string journal = temp / "journal.sqlite";
    ++figure;
    const TRun r = Cli({"--json", "--trace", "--port", sim.Port, "force", std::to_string(figure)},
                       {"VESTREL_RECORDS=" + journal, std::string("VESTREL_NO_RECORD=") + c.Value});
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(std::filesystem::exists(journal), c.Kept);
    const json result = json::parse(r.Out, nullptr, false);
    ASSERT_TRUE(result.is_object());
    if (c.Code == 64) {
      EXPECT_EQ(result["reason"], "usage");
      EXPECT_NE(r.Err.find(std::string("VESTREL_NO_RECORD is '") + c.Value + "'"),
                std::string::npos);
      EXPECT_EQ(r.Err.find(" -> "), std::string::npos) << "a request went out";
      --figure;  // the device still holds the figure before
    } else {
      EXPECT_EQ(result["result"], "accepted");
    }
    EXPECT_EQ(result["recorded"], c.Kept ? json(OldestFirst(journal).at(0).Id) : json(false));
    const TRun now = Cli({"--port", sim.Port, "status"});
    EXPECT_NE(now.Out.find("calibration_pulses: " + std::to_string(figure)), std::string::npos)
        << Show(now);
  }
}

// The disk is full when the record is to be written (here the size a file of the run may grow
// to, which needs no root): the request's outcome and exit status stand, the record is said to
// be lost, and the journal keeps every record before it, sound.
TEST(CliRecords, AFullDiskCostsTheRecordOnly) {
  TSim sim({});
  const TTempDir temp;
  const std::string journal = temp / "journal.sqlite";
  ASSERT_EQ(RecordingCli(journal, {"--port", sim.Port, "force", "500"}).Code, 0);
  TProcess::TSpawn s;
  // Ignored, the signal leaves the write failing with EFBIG, as a full disk's with ENOSPC.
  s.Argv = {"/bin/sh",        "-c",     "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
            VESTREL_CLI_PATH, "--json", "--port",
            sim.Port,         "force",  "600"};
  s.Env = {"VESTREL_RECORDS=" + journal};
  s.Unset = {"VESTREL_NO_RECORD", "VESTREL_PORT"};
  TProcess p(s);
  const TRun r{p.Wait(20000), p.Out, p.Err};
  SCOPED_TRACE(Show(r));
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(RecordedKey(r), false);
  EXPECT_NE(r.Out.find("\"accepted\""), std::string::npos);
  EXPECT_NE(r.Err.find("the calibration record could not be kept"), std::string::npos);

  const auto all = OldestFirst(journal);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].PulsesPerKm, 500);
  EXPECT_EQ(IntegrityCheck(journal), "ok");
}

// Runs killed at any moment, writing or not: the journal stays sound, and every run that
// printed its result (which comes after its record is written) has its record there.
TEST(CliRecords, KilledRunsLeaveASoundJournal) {
  constexpr int Runs = 200;
  TSim sim({});
  const TTempDir temp;
  const std::string journal = temp / "journal.sqlite";
  const auto spawn = [&] {
    TProcess::TSpawn s;
    s.Argv = {VESTREL_CLI_PATH, "--json", "--port", sim.Port, "force", "4321"};
    s.Env = {"VESTREL_RECORDS=" + journal};
    s.Unset = {"VESTREL_NO_RECORD", "VESTREL_PORT"};
    return s;
  };
  // How long a whole run takes here at best, so that the kills fall all over it.
  int64_t wholeUs = INT64_MAX;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    TProcess p(spawn());
    ASSERT_EQ(p.Wait(10000), 0) << p.Err;
    wholeUs = std::min<int64_t>(wholeUs, std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - t0)
                                             .count());
  }
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int64_t> when(0, wholeUs);
  std::set<int64_t> printed;
  int finished = 0;
  for (int i = 0; i < Runs; ++i) {
    TProcess p(spawn());
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    p.Signal(SIGKILL);
    // nullopt: killed (Wait gives no code for a signal's end)
    if (p.Wait(10000) == 0) ++finished;
    const auto at = p.Out.find("\"recorded\":");
    if (at != std::string::npos) printed.insert(std::stoll(p.Out.substr(at + 11)));
  }

  EXPECT_EQ(IntegrityCheck(journal), "ok");

  std::set<int64_t> kept;
  for (const TCalibrationRecord& r : TJournal(journal, "test", "0").Read()) {
    kept.insert(r.Id);
    EXPECT_EQ(r.PulsesPerKm, 4321);
  }
  for (const int64_t id : printed) EXPECT_TRUE(kept.count(id)) << "record " << id << " is lost";
  // Kills fell before, during and after the records were written.
  EXPECT_GT(Runs - finished, 0);
  RecordProperty("finished", finished);
  RecordProperty("printed", static_cast<int>(printed.size()));
  RecordProperty("kept", static_cast<int>(kept.size()));
}

// ---- reading them back ---------------------------------------------------------------------

struct CliRecordsList : ::testing::Test {
  void SetUp() override {
    TJournal j(Journal, "test", "0");
    for (const TCalibrationRecord& r : EveryKindOfRecord()) ASSERT_TRUE(j.Record(r).Recorded);
  }
  // The ids listed, in order, by records with args; the local zone three hours behind UTC.
  std::vector<int64_t> Listed(const std::vector<std::string>& args) {
    const TRun r = RecordingCli(Journal, With({"--json", "records"}, args), {"TZ=<-03>3"});
    EXPECT_EQ(r.Code, 0) << Show(r);
    std::vector<int64_t> ids;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) ids.push_back(json::parse(line)["id"]);
    return ids;
  }
  const TTempDir Temp;
  const std::string Journal = Temp / "journal.sqlite";
};

// The records: 1 start and 2 finish on ttyUSB0 for ABC-1234, 3 cancel on COM3 (no adapter),
// 4 and 5 force on ttyUSB0 (5 for XYZ-9876), 6 finish on ttyUSB1, serial B20Q; from
// 2026-03-05T11:07:09 local (14:07:09Z), a minute apart.
TEST_F(CliRecordsList, FiltersNewestFirst) {
  using V = std::vector<int64_t>;
  const struct {
    std::vector<std::string> Args;
    V Ids;
  } cases[] = {
      {{}, {6, 5, 4, 3, 2, 1}},
      {{"--vehicle", "ABC-1234"}, {2, 1}},
      {{"--port", "COM3"}, {3}},
      {{"--adapter", "B20Q"}, {6}},
      {{"--adapter", "0403:6001"}, {6, 5, 4, 2, 1}},
      {{"--since", "2026-03-05T11:09"}, {6, 5, 4, 3}},
      {{"--until", "2026-03-05T11:09"}, {2, 1}},
      {{"--since", "2026-03-05T11:08:09", "--until", "2026-03-05T11:10:09"}, {3, 2}},
      {{"--since", "2026-03-05", "--until", "2026-03-05"}, {6, 5, 4, 3, 2, 1}},
      {{"--until", "2026-03-04"}, {}},
      {{"--since", "2026-03-06"}, {}},
      {{"--vehicle", "ABC-1234", "--since", "2026-03-05T11:08"}, {2}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& a : c.Args) name += a + " ";
    SCOPED_TRACE(name);
    EXPECT_EQ(Listed(c.Args), c.Ids);
  }
  // The vehicle named before the command, as every other command takes it, filters too.
  const TRun r = RecordingCli(Journal, {"--json", "--vehicle", "XYZ-9876", "records"});
  EXPECT_EQ(r.Out, JsonLine(*TJournal(Journal, "test", "0").Find(5)) + "\n") << Show(r);
}

// Dates and ids as the help says, or the command line is refused, naming what was wrong.
TEST_F(CliRecordsList, BadDatesAndIdsAreUsageErrors) {
  const std::vector<std::string> cases[] = {
      {"records", "--since", "yesterday"},         {"records", "--since", "2026-02-30"},
      {"records", "--until", "2026-03-05T25:00"},  {"records", "--until", "31/02/2026"},
      {"records", "certificate", "0x2"},           {"records", "certificate", "0"},
      {"records", "amend", "-2", "--reason", "r"},
  };
  for (const auto& args : cases) {
    const TRun r = RecordingCli(Journal, args);
    EXPECT_EQ(r.Code, 64) << Show(r);
    EXPECT_NE(r.Err.find(args[2] == "--since" || args[2] == "--until" ? args[3] : args[2]),
              std::string::npos)
        << r.Err;
  }
}

// The three forms hold the same records: JSON the library's own lines, CSV read back by a CSV
// reader, the plain form a line each, newest first.
TEST_F(CliRecordsList, PlainJsonAndCsv) {
  const auto all = TJournal(Journal, "test", "0").Read();
  const TRun json_ = RecordingCli(Journal, {"records", "--json"});
  std::string want;
  for (const auto& r : all) want += JsonLine(r) + "\n";
  EXPECT_EQ(json_.Out, want);

  const TRun csv = RecordingCli(Journal, {"records", "--csv"});
  ASSERT_EQ(csv.Code, 0) << Show(csv);
  const auto rows = ParseCsv(csv.Out);
  ASSERT_EQ(rows.size(), all.size() + 1);
  const auto fields = RecordFields(all[0]);
  ExpectCsvHeader(rows[0], fields);
  const auto column = [&](const char* key) { return CsvColumn(rows[0], key); };
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i + 1].size(), fields.size());
    EXPECT_EQ(rows[i + 1][column("id")], std::to_string(all[i].Id));
    EXPECT_EQ(rows[i + 1][column("note")], all[i].Note);
    EXPECT_EQ(rows[i + 1][column("operator")], all[i].Operator);
  }

  const TRun plain = RecordingCli(Journal, {"records", "--vehicle", "ABC-1234"});
  EXPECT_EQ(plain.Out, PlainLine(all[4]) + "\n" + PlainLine(all[5]) + "\n");
}

// A certificate to a file or standard output, the library's page; none for a record not there.
TEST_F(CliRecordsList, Certificate) {
  const auto finish = TJournal(Journal, "test", "0").Find(2);
  ASSERT_TRUE(finish);
  const std::string page = Temp / "cert.html";
  TRun r = RecordingCli(Journal, {"records", "certificate", "2", "-o", page});
  EXPECT_EQ(r.Code, 0) << Show(r);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(FileBytes(page), CertificateHtml(*finish));
  EXPECT_NE(FileBytes(page).find(RecordDigest(*finish)), std::string::npos);
  EXPECT_EQ(RecordingCli(Journal, {"records", "certificate", "2"}).Out, CertificateHtml(*finish));

  r = RecordingCli(Journal, {"--json", "records", "certificate", "99"});
  EXPECT_EQ(r.Code, 66) << Show(r);
  EXPECT_NE(r.Err.find("no calibration record 99"), std::string::npos);
  EXPECT_EQ(json::parse(r.Out)["exit"], 66);
}

// The file as someone who may write it changes it: the triggers dropped, then the SQL.
void Tamper(const std::string& journal, const std::vector<std::string>& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(journal.c_str(), &db), SQLITE_OK);
  // record_to_send too: a record put in by hand is not one the outbox is told of.
  for (const char* t :
       {"record_never_changed", "record_never_removed", "record_never_replaced", "record_to_send"})
    sqlite3_exec(db, (std::string("DROP TRIGGER ") + t).c_str(), nullptr, nullptr, nullptr);
  for (const std::string& s : sql)
    EXPECT_EQ(sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << s << ": " << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// records verify follows the chain: intact, it names the last record and the digest that
// answers for all of them; a record edited, removed or put in, it names the first record that
// breaks the chain and exits 65, and the edited record's certificate is not written.
TEST_F(CliRecordsList, VerifyTheChain) {
  TRun r = RecordingCli(Journal, {"records", "verify", "--json"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  EXPECT_EQ(json::parse(r.Out),
            (json{{"chain", "intact"},
                  {"records", 6},
                  {"unchained", 0},
                  {"last_id", 6},
                  {"last_digest", TJournal(Journal, "test", "0").Find(6)->Digest}}));
  r = RecordingCli(Journal, {"records", "verify"});
  EXPECT_EQ(r.Out.rfind("chain: intact\nrecords: 6\nunchained: 0\nlast_id: 6\nlast_digest: ", 0),
            0u)
      << r.Out;

  const struct {
    const char* Name;
    std::vector<std::string> Sql;
    int64_t BreaksAt;
    const char* Fault;
  } cases[] = {
      {"edited", {"UPDATE calibration_record SET vehicle = 'ABC-1243' WHERE id = 2"}, 2, "changed"},
      {"removed", {"DELETE FROM calibration_record WHERE id = 3"}, 4, "unlinked"},
      {"inserted",
       {"UPDATE calibration_record SET id = -id WHERE id >= 4",
        "UPDATE calibration_record SET id = 1 - id WHERE id < 0",
        "INSERT INTO calibration_record (id, time_utc_ms, utc_offset_min, program, "
        "program_version, request, pulses_per_km, outcome) VALUES (4, 1772719809042, -180, "
        "'vestrel-cli', '1.03', 'force', 5000, 'accepted')"},
       4,
       "no_digest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string copy = Temp / (std::string(c.Name) + ".sqlite");
    std::filesystem::copy_file(Journal, copy);
    Tamper(copy, c.Sql);
    r = RecordingCli(copy, {"--json", "records", "verify"});
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, 65);
    const json j = json::parse(r.Out);
    EXPECT_EQ(j["chain"], "broken");
    EXPECT_EQ(j["broken_at"], c.BreaksAt);
    EXPECT_EQ(j["fault"], c.Fault);
    EXPECT_NE(r.Err.find("record " + std::to_string(c.BreaksAt)), std::string::npos);
    EXPECT_EQ(RecordingCli(copy, {"records", "verify"}).Code, 65);
  }
  r = RecordingCli(Temp / "edited.sqlite", {"records", "certificate", "2", "-o", Temp / "c.html"});
  EXPECT_EQ(r.Code, 65) << Show(r);
  EXPECT_NE(r.Err.find("no certificate of record 2"), std::string::npos) << r.Err;
  EXPECT_FALSE(std::filesystem::exists(Temp / "c.html"));
  // The records after it are as they were written: their certificates are.
  EXPECT_EQ(RecordingCli(Temp / "edited.sqlite", {"records", "certificate", "3"}).Code, 0);
}

// A correction is a new record naming the original, which stays as it was; a reason is needed.
TEST_F(CliRecordsList, AmendKeepsTheOriginal) {
  const auto before = TJournal(Journal, "test", "0").Find(5);
  TRun r = RecordingCli(Journal, {"--json", "records", "amend", "5", "--vehicle", "XYZ-9877",
                                  "--operator", "Ana Lima", "--reason", "placa trocada"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  TJournal j(Journal, "test", "0");
  EXPECT_EQ(j.Find(5), before);
  const auto amended = j.Find(7);
  ASSERT_TRUE(amended);
  EXPECT_EQ(r.Out, JsonLine(*amended) + "\n");
  EXPECT_EQ(amended->Amends, 5);
  EXPECT_EQ(amended->AmendReason, "placa trocada");
  EXPECT_EQ(amended->Vehicle, "XYZ-9877");
  EXPECT_EQ(amended->Operator, "Ana Lima");
  EXPECT_EQ(amended->FigureAfter, before->FigureAfter);
  EXPECT_EQ(amended->Program, "vestrel-cli");

  r = RecordingCli(Journal, {"records", "amend", "5", "--vehicle", "X"});
  EXPECT_EQ(r.Code, 64) << Show(r);
  r = RecordingCli(Journal, {"records", "amend", "99", "--vehicle", "X", "--reason", "r"});
  EXPECT_EQ(r.Code, 66) << Show(r);
  EXPECT_EQ(j.Read().size(), 7u);
}

// A correction in plain sight: the vehicle typed wrong on record 2 corrected (in the normal
// form, whatever its case), records lists the calibration once as it stands now, marked with
// the correction, at its own time, and the filters see it there; --history lists every record
// as written; its certificate prints the current state and the correction; an amendment that
// changes nothing, or a vehicle that is no vehicle id, is refused.
TEST_F(CliRecordsList, ACorrectionInPlainSight) {
  TRun r = RecordingCli(Journal, {"--json", "records", "amend", "2", "--vehicle", " abc-1243 ",
                                  "--reason", "placa digitada errada"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  EXPECT_EQ(json::parse(r.Out)["vehicle"], "ABC-1243");
  EXPECT_EQ(json::parse(r.Out)["id"], 7);

  using V = std::vector<int64_t>;
  EXPECT_EQ(Listed({}), (V{6, 5, 4, 3, 2, 1})) << "each calibration once";
  EXPECT_EQ(Listed({"--vehicle", "ABC-1234"}), V{1});
  EXPECT_EQ(Listed({"--vehicle", "ABC-1243"}), V{2});
  EXPECT_EQ(Listed({"--since", "2026-03-05T11:08", "--until", "2026-03-05T11:09"}), V{2});
  EXPECT_EQ(Listed({"--history"}), (V{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Listed({"--history", "--vehicle", "ABC-1234"}), (V{2, 1})) << "as written";

  TJournal j(Journal, "test", "0");
  const TCalibrationRecord original = *j.Find(2);
  r = RecordingCli(Journal, {"--json", "records", "--vehicle", "ABC-1243"});
  const json current = json::parse(r.Out);
  EXPECT_EQ(current["corrected_by"], 7);
  EXPECT_EQ(current["vehicle"], "ABC-1243");
  EXPECT_EQ(current["time_utc"], UtcTimeText(original.TimeUtcMs));
  EXPECT_EQ(current["figure_after"], 6240);
  EXPECT_EQ(current["digest"], original.Digest) << "the digest of the record as written";
  r = RecordingCli(Journal, {"records", "--vehicle", "ABC-1243"});
  EXPECT_NE(r.Out.find(" corrected_by=7"), std::string::npos) << r.Out;
  r = RecordingCli(Journal, {"records", "--csv", "--vehicle", "ABC-1243"});
  const auto rows = ParseCsv(r.Out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][CsvColumn(rows[0], "corrected_by")], "7");
  EXPECT_EQ(rows[1][CsvColumn(rows[0], "vehicle")], "ABC-1243");

  // Its certificate, asked by either record: the current state and the correction.
  const std::string page = Temp / "cert.html";
  r = RecordingCli(Journal, {"records", "certificate", "2", "-o", page}, {"TZ=<-03>3"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  const std::string html = FileBytes(page);
  EXPECT_EQ(html, CertificateHtml(*j.Calibration(2)));
  EXPECT_EQ(RecordingCli(Journal, {"records", "certificate", "7"}).Out, html);
  EXPECT_EQ(ElementText(html, "record-id"), "2");
  EXPECT_EQ(ElementText(html, "corrected-by"), "7");
  EXPECT_EQ(ElementText(html, "vehicle"), "ABC-1243");
  EXPECT_EQ(ElementText(html, "figure-after"), "6240");
  EXPECT_NE(html.find("<h2>Retificações</h2>"), std::string::npos);
  EXPECT_EQ(ElementText(html, "correction-7-changes"), "Veículo: ABC-1234 → ABC-1243");
  EXPECT_EQ(ElementText(html, "correction-7-reason"), "placa digitada errada");
  EXPECT_EQ(ElementText(html, "correction-7-by"), j.Find(7)->User + " em " + j.Find(7)->Computer);
  EXPECT_EQ(ElementText(html, "digest"), original.Digest);
  EXPECT_EQ(ElementText(html, "last-correction-digest"), j.Find(7)->Digest);

  // Refused: a change to what it already says (exit 65), a vehicle that is no vehicle id (64).
  r = RecordingCli(
      Journal, {"--json", "records", "amend", "2", "--vehicle", "ABC1243", "--reason", "de novo"});
  EXPECT_EQ(r.Code, 65) << Show(r);
  EXPECT_NE(r.Err.find("changes nothing"), std::string::npos) << r.Err;
  EXPECT_EQ(json::parse(r.Out)["reason"], "data");
  r = RecordingCli(Journal, {"records", "amend", "2", "--vehicle", "ABC\t1243", "--reason", "r"});
  EXPECT_EQ(r.Code, 64) << Show(r);
  EXPECT_NE(r.Err.find("--vehicle"), std::string::npos) << r.Err;
  EXPECT_EQ(j.Read().size(), 7u);
  // Free text is taken, in capitals, with a warning.
  r = RecordingCli(Journal,
                   {"records", "amend", "5", "--vehicle", "trator 4", "--reason", "sem placa"});
  EXPECT_EQ(r.Code, 0) << Show(r);
  EXPECT_NE(r.Err.find("warning:"), std::string::npos) << r.Err;
  EXPECT_EQ(j.Find(8)->Vehicle, "TRATOR 4");
  EXPECT_EQ(RecordingCli(Journal, {"records", "verify"}).Code, 0);
}

}  // namespace
