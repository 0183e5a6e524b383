// vestrel-cli ended from outside: a signal ignored when the program started (nohup) stays
// ignored. The real program against the real simulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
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
