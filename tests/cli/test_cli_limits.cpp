// The workshop's limits as vestrel-cli applies them, the real program against the real
// simulator with the settings in a file of the test's own (VESTREL_CONFIG): the verdict each
// figure the device takes gets, in its record and in the exit status; the profile chosen, or
// refused; and what is refused before anything is sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "CliRun.h"
#include "Journal.h"
#include "TempDir.h"
#include "Verdict.h"

namespace {

using nlohmann::json;

// The exit status of a request done whose figure is outside the limits.
constexpr int ExitOutsideLimitsCode = 5;

// Every table a case may choose by --profile; "free" judges nothing, and sets a figure before.
constexpr const char* Settings = R"(
[limits]
min_pulses_per_km = 1000
max_pulses_per_km = 8000
max_change_percent = 2

[profiles.free]

[profiles.run]
min_metres = 100
max_resolution_percent = 0.5

[profiles.short]
max_resolution_percent = 0.5
)";

class CliLimits : public ::testing::Test {
 protected:
  CliLimits() { WriteSettings(Settings); }

  // A sensor that holds no figure yet, its vehicle counting kmh / 3.6 pulses a second.
  void FreshSim(const char* kmh = "72") {
    Sim.reset();
    Sim = std::make_unique<TSim>(std::vector<std::string>{"--speed", kmh});
  }

  void WriteSettings(const std::string& text) const {
    std::ofstream(Temp / "vestrel.toml", std::ios::trunc) << text;
  }

  TRun Run(std::vector<std::string> args) const {
    return RecordingCli(Journal, With({"--port", Sim->Port}, args),
                        {"VESTREL_CONFIG=" + (Temp / "vestrel.toml")});
  }

  std::vector<TCalibrationRecord> NewestFirst() const {
    return TJournal(Journal, "test", "0").Read();
  }

  // The figure the device holds now, as status reads it.
  int FigureNow() const {
    const TRun r = Run({"--json", "status"});
    return json::parse(r.Out)["calibration_pulses"].get<int>();
  }

  TTempDir Temp;
  std::unique_ptr<TSim> Sim = std::make_unique<TSim>(std::vector<std::string>{"--speed", "72"});
  const std::string Journal = Temp / "journal.sqlite";
};

// The checks a record keeps, by key: whether each passed.
std::map<std::string, bool> ChecksOf(const TCalibrationRecord& r) {
  std::map<std::string, bool> passed;
  if (const auto verdict = VerdictOf(r))
    for (const TLimitCheck& c : verdict->Checks) passed[c.Key] = c.Passed;
  return passed;
}

// Each limit exactly at, one inside and one outside, the figure before 0 and known, a profile
// with no key and the settings with none: forced figures, each through its record and the exit
// status, and the figure left as the device took it whatever the verdict.
TEST_F(CliLimits, ForcedFiguresAtEveryBoundary) {
  struct TCase {
    int Before;  // forced first under the profile that judges nothing; 0: a fresh sensor's
    std::vector<std::string> Profile;
    int Figure;
    const char* Verdict;
    std::map<std::string, bool> Checks;
  };
  const auto range = [](bool min, bool max) {
    return std::map<std::string, bool>{{MinPulsesPerKmKey, min}, {MaxPulsesPerKmKey, max}};
  };
  auto withChange = [&](bool min, bool max, bool change) {
    auto c = range(min, max);
    c[MaxChangePercentKey] = change;
    return c;
  };
  const TCase cases[] = {
      // The figure before 0: no change is judged.
      {0, {}, 1000, "pass", range(true, true)},
      {0, {}, 999, "fail", range(false, true)},
      {0, {}, 1001, "pass", range(true, true)},
      {0, {}, 8000, "pass", range(true, true)},
      {0, {}, 8001, "fail", range(true, false)},
      {0, {}, 7999, "pass", range(true, true)},
      // 2 % of 5000 is 100, either way.
      {5000, {}, 5100, "pass", withChange(true, true, true)},
      {5000, {}, 5101, "fail", withChange(true, true, false)},
      {5000, {}, 5099, "pass", withChange(true, true, true)},
      {5000, {}, 4900, "pass", withChange(true, true, true)},
      {5000, {}, 4899, "fail", withChange(true, true, false)},
      // Every check fails at once, and each is named.
      {5000, {}, 12340, "fail", withChange(true, false, false)},
      {5000, {"--profile", "free"}, 12340, "not_judged", {}},
  };
  for (const TCase& c : cases) {
    const std::string what = std::to_string(c.Before) + " then " + std::to_string(c.Figure);
    if (c.Before == 0)
      FreshSim();
    else
      ASSERT_EQ(Run({"--profile", "free", "force", std::to_string(c.Before)}).Code, 0) << what;
    const TRun r = Run(With(c.Profile, {"--json", "force", std::to_string(c.Figure)}));
    const bool failed = std::string(c.Verdict) == "fail";
    EXPECT_EQ(r.Code, failed ? ExitOutsideLimitsCode : 0) << what << "\n" << Show(r);
    const TCalibrationRecord last = NewestFirst().front();
    EXPECT_EQ(last.Verdict, c.Verdict) << what;
    EXPECT_EQ(ChecksOf(last), c.Checks) << what;
    EXPECT_EQ(last.LimitsProfile, c.Profile.empty() ? "default" : c.Profile.back()) << what;
    EXPECT_EQ(FigureNow(), c.Figure) << what << ": the figure stays as the device took it";
    const json result = json::parse(r.Out);
    if (c.Profile.empty()) {
      EXPECT_EQ(result["verdict"], c.Verdict) << what;
      EXPECT_EQ(result["checks"].size(), c.Checks.size()) << what;
    }
    // The reason on standard error, a failed check by its limit, and none for a figure within.
    EXPECT_EQ(r.Err.find("outside the workshop's limits") != std::string::npos, failed)
        << what << "\n"
        << r.Err;
  }
  // The limits' source: one digest for one set of limits, another for none.
  const auto all = NewestFirst();
  EXPECT_EQ(all[0].LimitsDigest, TLimits{}.Digest());
  EXPECT_EQ(all[2].LimitsDigest.size(), 64u);
  EXPECT_NE(all[2].LimitsDigest, all[0].LimitsDigest);
}

// Settings with no limit judge nothing, and the results read as they always have.
TEST_F(CliLimits, NoLimitsJudgeNothing) {
  WriteSettings("[workshop]\nname = \"Oficina\"\n[profiles.truck]\nmax_pulses_per_km = 1\n");
  const TRun r = Run({"--json", "force", "12340"});
  EXPECT_EQ(r.Code, 0) << Show(r);
  EXPECT_FALSE(json::parse(r.Out).contains("verdict")) << r.Out;
  const TCalibrationRecord last = NewestFirst().front();
  EXPECT_EQ(last.Verdict, "not_judged");
  EXPECT_EQ(last.LimitsProfile, "default");
  EXPECT_EQ(last.VerdictChecks, "[]");
}

// What is refused before anything is sent: the device keeps its figure, the journal gets no
// record.
TEST_F(CliLimits, RefusedBeforeAnythingIsSent) {
  ASSERT_EQ(Run({"--profile", "free", "force", "4321"}).Code, 0);
  const size_t records = NewestFirst().size();
  const struct {
    std::vector<std::string> Args;
    int Code;
    const char* Said;
  } cases[] = {
      {{"--profile", "truck", "force", "5000"}, 64, "no [profiles.truck] table"},
      {{"--profile", "run", "start", "99"},
       64,
       "The distance of 99 m is less than the workshop's minimum of 100 m."},
      {{"--profile", "run", "calibrate", "100", "--finish-after-pulses", "199"},
       64,
       "at least 200"},
  };
  for (const auto& c : cases) {
    const TRun r = Run(With({"--json"}, c.Args));
    EXPECT_EQ(r.Code, c.Code) << Show(r);
    EXPECT_NE(r.Err.find(c.Said), std::string::npos) << r.Err;
    EXPECT_EQ(json::parse(r.Out)["exit"], c.Code) << r.Out;
  }
  EXPECT_EQ(NewestFirst().size(), records) << "nothing was sent";
  EXPECT_EQ(FigureNow(), 4321);

  // A station.profile that names no profile is a fault of the settings: nothing is sent.
  WriteSettings(std::string(Settings) + "[station]\nprofile = \"bus\"\n");
  const TRun r = Run({"force", "5000"});
  EXPECT_EQ(r.Code, 78) << Show(r);
  EXPECT_NE(r.Err.find("station.profile: there is no [profiles.bus] table"), std::string::npos)
      << r.Err;
  EXPECT_EQ(NewestFirst().size(), records);
}

// A run's limits: the distance exactly at min_metres and a count exactly at what
// max_resolution_percent needs pass; a run whose count is too small for it fails, and its
// record and result state its resolution.
TEST_F(CliLimits, RunsJudgedByDistanceAndResolution) {
  FreshSim("360");
  TRun r = Run({"--profile", "run", "--json", "calibrate", "100", "--finish-after-pulses", "200"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  TCalibrationRecord finish = NewestFirst().front();
  EXPECT_EQ(finish.Verdict, "pass");
  EXPECT_EQ(ChecksOf(finish),
            (std::map<std::string, bool>{{MaxResolutionPercentKey, true}, {MinMetresKey, true}}));
  EXPECT_EQ(json::parse(r.Out)["resolution_percent"], 100.0 / *finish.PulsesCounted);

  // A start under limits that allow it, then a finish soon after, under limits that ask for
  // 200 pulses: about 100 a second are counted.
  ASSERT_EQ(Run({"--profile", "free", "start", "50"}).Code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r = Run({"--profile", "run", "--json", "finish"});
  EXPECT_EQ(r.Code, ExitOutsideLimitsCode) << Show(r);
  finish = NewestFirst().front();
  EXPECT_EQ(finish.Verdict, "fail");
  EXPECT_EQ(ChecksOf(finish),
            (std::map<std::string, bool>{{MaxResolutionPercentKey, false}, {MinMetresKey, false}}));
  EXPECT_NE(r.Err.find("a run of 50 m, minimum 100 m"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("a resolution of ± "), std::string::npos) << r.Err;

  // Resolution alone: judged by a profile that asks for it and no distance.
  ASSERT_EQ(Run({"--profile", "free", "start", "100"}).Code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r = Run({"--profile", "short", "finish"});
  EXPECT_EQ(r.Code, ExitOutsideLimitsCode) << Show(r);
  EXPECT_NE(r.Out.find("verdict: fail"), std::string::npos) << r.Out;
}

}  // namespace
