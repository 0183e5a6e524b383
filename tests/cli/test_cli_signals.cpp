// vestrel-cli ended from outside: a signal at any moment of a request leaves the device and the
// journal agreeing on what it took, and a signal ignored when the program started (nohup) stays
// ignored. The real program against the real simulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "Journal.h"
#include "TempDir.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The program keeping its records in journal.
TProcess::TSpawn Recording(const std::string& journal, const std::vector<std::string>& args) {
  TProcess::TSpawn s;
  s.Argv = With({VESTREL_CLI_PATH}, args);
  s.Env = {"VESTREL_RECORDS=" + journal};
  s.Unset = {"VESTREL_NO_RECORD", "VESTREL_PORT"};
  return s;
}

// What the device holds after a run, asked until it answers.
struct TDeviceNow {
  bool Answered = false;
  int Figure = -1;
  bool InRun = false;
};

TDeviceNow DeviceNow(const std::string& port) {
  for (int i = 0; i < 5; ++i) {
    const TRun r = Cli({"--port", port, "status"});
    if (r.Code != 0) continue;
    TDeviceNow now{true, -1, r.Out.find("in_run: yes") != std::string::npos};
    if (const auto at = r.Out.find("calibration_pulses: "); at != std::string::npos)
      now.Figure = std::stoi(r.Out.substr(at + 20));
    return now;
  }
  return {};
}

// One request of a kind, the i-th of its lane, and what the device holds after it says about
// whether the device took it: force sets a figure of its own, start a run over metres of its
// own, so that each run's record is told from the others'.
struct TRequestKindCase {
  const char* Name;
  std::function<std::vector<std::string>(int i)> Args;
  std::function<bool(const TDeviceNow& now, int i)> Took;
  std::function<bool(const TCalibrationRecord& r, int i)> IsItsRecord;
  std::function<void(const std::string& port)> Reset;  // before each run
};

int FigureOf(int lane, int i) { return 1000 + lane * 100 + i; }

// The request a lane ran and what came of it.
struct TSignalled {
  int Signal = 0;
  int64_t AfterUs = 0;
  std::optional<int> Code;
  int EndedBy = 0;
  bool Took = false;
  bool Recorded = false;   // a record of it says accepted
  int OtherRecords = 0;    // records of it with another outcome
  bool DeviceSaid = true;  // its status came after the run
  std::string Err;
};

// A signal at a random moment of each of many runs of force and of start: a run that the signal
// ended while its request was out still settles the outcome and keeps the record before it
// ends, so that whatever the moment, the device took the request exactly when a record says it
// was accepted. Several lanes, each a simulator and a journal of its own, run side by side.
TEST(CliSignals, ARequestEndedByASignalLeavesItsRecord) {
  constexpr int Lanes = 5;         // of each kind
  constexpr int RunsPerLane = 20;  // 100 signals for force, 100 for start
  const TRequestKindCase kinds[] = {
      {"force",
       [](int i) {
         return std::vector<std::string>{"force", std::to_string(i)};
       },
       [](const TDeviceNow& now, int figure) { return now.Figure == figure; },
       [](const TCalibrationRecord& r, int figure) {
         return r.Request == TRequestKind::Force && r.PulsesPerKm == figure;
       },
       [](const std::string&) {}},
      {"start",
       [](int metres) {
         return std::vector<std::string>{"start", std::to_string(metres)};
       },
       [](const TDeviceNow& now, int) { return now.InRun; },
       [](const TCalibrationRecord& r, int metres) {
         return r.Request == TRequestKind::Start && r.Metres == metres;
       },
       [](const std::string& port) {
         if (DeviceNow(port).InRun) (void)Cli({"--port", port, "--no-record", "cancel"});
       }},
  };
  const int signals[] = {SIGTERM, SIGHUP, SIGINT};
  for (const TRequestKindCase& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    std::vector<std::unique_ptr<TSim>> sims;
    std::vector<std::unique_ptr<TTempDir>> dirs;
    for (int lane = 0; lane < Lanes; ++lane) {
      sims.push_back(std::make_unique<TSim>(std::vector<std::string>{}));
      dirs.push_back(std::make_unique<TTempDir>());
    }
    // How long a whole run takes here at best, so that the signals fall all over it.
    int64_t wholeUs = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
      kind.Reset(sims[0]->Port);
      const auto t0 = std::chrono::steady_clock::now();
      TProcess p(Recording(*dirs[0] / "timing.sqlite",
                           With({"--port", sims[0]->Port}, kind.Args(FigureOf(0, 99)))));
      ASSERT_EQ(p.Wait(10000), 0) << p.Err;
      wholeUs = std::min<int64_t>(
          wholeUs,
          std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    std::vector<std::vector<TSignalled>> results(Lanes);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < Lanes; ++lane) {
      lanes.emplace_back([&, lane] {
        const std::string& port = sims[lane]->Port;
        const std::string journal = *dirs[lane] / "journal.sqlite";
        std::mt19937 random(static_cast<unsigned>(1234 + lane));
        std::uniform_int_distribution<int64_t> when(0, wholeUs);
        std::uniform_int_distribution<size_t> which(0, std::size(signals) - 1);
        for (int i = 0; i < RunsPerLane; ++i) {
          const int value = FigureOf(lane, i);
          kind.Reset(port);
          TSignalled s;
          s.Signal = signals[which(random)];
          s.AfterUs = when(random);
          {
            TProcess p(Recording(journal, With({"--port", port}, kind.Args(value))));
            std::this_thread::sleep_for(microseconds(s.AfterUs));
            p.Signal(s.Signal);
            s.Code = p.Wait(10000);
            s.EndedBy = p.EndedBy();
            s.Err = p.Err;
          }
          const TDeviceNow now = DeviceNow(port);
          s.DeviceSaid = now.Answered;
          s.Took = kind.Took(now, value);
          for (const TCalibrationRecord& r : TJournal(journal, "test", "0").Read()) {
            if (!kind.IsItsRecord(r, value)) continue;
            if (r.Outcome == TOutcome::Accepted)
              s.Recorded = true;
            else
              ++s.OtherRecords;
          }
          results[lane].push_back(s);
        }
      });
    }
    for (std::thread& t : lanes) t.join();

    int took = 0, untouched = 0;
    for (int lane = 0; lane < Lanes; ++lane) {
      for (int i = 0; i < RunsPerLane; ++i) {
        const TSignalled& s = results[lane][i];
        SCOPED_TRACE("lane " + std::to_string(lane) + " run " + std::to_string(i) + ": signal " +
                     std::to_string(s.Signal) + " after " + std::to_string(s.AfterUs) + " us\n" +
                     s.Err);
        ASSERT_TRUE(s.DeviceSaid);
        EXPECT_EQ(s.Took, s.Recorded) << (s.Took ? "the device took it, and no record says so"
                                                 : "a record says the device took it");
        EXPECT_EQ(s.OtherRecords, 0);
        // Ended by the signal, or done before it came.
        EXPECT_TRUE(s.EndedBy == s.Signal || s.Code == 0);
        ++(s.Took ? took : untouched);
      }
    }
    // The signals fell before the request went out as well as after.
    EXPECT_GT(took, 0);
    EXPECT_GT(untouched, 0);
    RecordProperty(std::string(kind.Name) + "_taken", took);
  }
}

// Until the program says its run has started; false when it does not within a while.
bool RunStarted(TProcess& p) {
  for (int i = 0; i < 100; ++i) {
    p.Drain();
    if (p.Err.find("Run started") != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// Started with SIGHUP ignored, as nohup starts it: the hang-up changes nothing, and the run
// finishes as asked; the signals it was not told to ignore still cancel the run.
TEST(CliSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  const struct {
    const char* Name;
    const char* Trap;  // the shell's trap before it becomes the program
    int Signal;
    std::optional<int> Code;
    int EndedBy;
    const char* Result;
  } cases[] = {
      {"SIGHUP ignored, a hang-up", "trap '' HUP", SIGHUP, 0, 0, R"("result":"accepted")"},
      {"SIGHUP ignored, a SIGTERM", "trap '' HUP", SIGTERM, std::nullopt, SIGTERM,
       R"("result":"cancelled")"},
      {"nothing ignored, a hang-up", ":", SIGHUP, std::nullopt, SIGHUP, R"("result":"cancelled")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSim sim({"--speed", "360"});
    TProcess::TSpawn s;
    s.Argv = {"/bin/sh",
              "-c",
              std::string(c.Trap) + "; exec \"$0\" \"$@\"",
              VESTREL_CLI_PATH,
              "--port",
              sim.Port,
              "--json",
              "calibrate",
              "100",
              "--finish-after-seconds",
              "2"};
    TProcess p(s);
    ASSERT_TRUE(RunStarted(p)) << p.Err;
    std::this_thread::sleep_for(milliseconds(300));
    p.Signal(c.Signal);
    const auto code = p.Wait(10000);
    SCOPED_TRACE("stdout:\n" + p.Out + "stderr:\n" + p.Err);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(p.EndedBy(), c.EndedBy);
    EXPECT_NE(p.Out.find(c.Result), std::string::npos);
    EXPECT_FALSE(DeviceNow(sim.Port).InRun);
  }
}

}  // namespace
