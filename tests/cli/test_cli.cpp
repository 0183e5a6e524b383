// vestrel-cli end to end: the real program against the real vestrel-sim on a pseudo-terminal,
// or against a line nobody answers on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "Process.h"
#include "Clock.h"
#include "CommPort.h"
#include "Commands.h"
#include "Pty.h"
#include "SimChild.h"
#include "Wire.h"

namespace {

struct TRun {
  std::optional<int> Code;
  std::string Out, Err;
};

// The program as a script runs it: no VESTREL_PORT unless the case gives one, no terminal.
TRun Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  TProcess::TSpawn s;
  s.Argv = {VESTREL_CLI_PATH};
  s.Argv.insert(s.Argv.end(), args.begin(), args.end());
  s.Env = env;
  s.Unset = {"VESTREL_PORT"};
  TProcess p(s);
  TRun r;
  r.Code = p.Wait(20000);
  r.Out = p.Out;
  r.Err = p.Err;
  return r;
}

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The simulator and the port it made.
struct TSim {
  explicit TSim(const std::vector<std::string>& args) : Child(args), Port(Child.PortLine()) {
    if (Port.empty()) throw std::runtime_error("vestrel-sim did not start");
  }
  TSimChild Child;
  std::string Port;
};

std::string Show(const TRun& r) {
  return "exit " + (r.Code ? std::to_string(*r.Code) : std::string("none")) + "\nstdout:\n" +
         r.Out + "stderr:\n" + r.Err;
}

bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// ---- each command's output, plain and JSON --------------------------------------------------

// A session with the simulator, step by step; each step's output in both forms. The simulator
// drives the vehicle at 360 km/h and counts 1000 pulses a km, so a run gains 100 pulses a
// second.
struct TStep {
  std::vector<std::string> Args;
  int Code;
  const char* Plain;  // a regular expression for the whole of standard output
  const char* Json;
};

const TStep Steps[] = {
    {{"status"}, 0,
     "odometer: yes\ncalibrated: no\ncalibration_pulses: 0\nin_run: no\npulses: 0\nmetres: 0\n"
     "time_limit_s: 0\n",
     R"(\{"odometer":true,"calibrated":false,"calibration_pulses":0,"in_run":false,"pulses":0,)"
     R"("metres":0,"time_limit_s":0\}\n)"},
    {{"force", "1234"}, 0, "result: accepted\n", R"(\{"result":"accepted"\}\n)"},
    {{"status"}, 0, "odometer: yes\ncalibrated: yes\ncalibration_pulses: 1234\n(.*\n){4}",
     R"(\{"odometer":true,"calibrated":true,"calibration_pulses":1234,.*\}\n)"},
    {{"finish"}, 1, "result: refused\n", R"(\{"result":"refused"\}\n)"},
    {{"cancel"}, 1, "result: refused\n", R"(\{"result":"refused"\}\n)"},
    {{"start", "200"}, 0, "result: accepted\n", R"(\{"result":"accepted"\}\n)"},
    {{"start", "200"}, 1, "result: refused\n", R"(\{"result":"refused"\}\n)"},
    {{"watch", "--count", "2"}, 0,
     "odometer: yes\ncalibrated: yes\ncalibration_pulses: 1234\nin_run: yes\npulses: \\d+\n"
     "metres: 200\ntime_limit_s: \\d+\n"
     "\n(.*\n){3}in_run: yes\n(.*\n){3}",
     R"((\{"odometer":true,"calibrated":true,"calibration_pulses":1234,"in_run":true,)"
     R"("pulses":\d+,"metres":200,"time_limit_s":\d+\}\n){2})"},
    {{"finish"}, 0, "result: accepted\ncalibration_pulses: [1-9]\\d*\n",
     R"(\{"result":"accepted","calibration_pulses":[1-9]\d*\}\n)"},
    {{"start", "10"}, 0, "result: accepted\n", R"(\{"result":"accepted"\}\n)"},
    {{"cancel"}, 0, "result: accepted\n", R"(\{"result":"accepted"\}\n)"},
};

TEST(CliOutput, EveryCommandPlainAndJson) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "plain");
    TSim sim({"--speed", "360"});
    for (const TStep& step : Steps) {
      // The global options go before the command or after it, as a script likes.
      const auto args = json ? With(step.Args, {"--json", "--port", sim.Port})
                             : With({"--port", sim.Port}, step.Args);
      const TRun r = Cli(args);
      SCOPED_TRACE(step.Args[0] + "\n" + Show(r));
      EXPECT_EQ(r.Code, step.Code);
      EXPECT_TRUE(Matches(r.Out, json ? step.Json : step.Plain));
      if (json) {  // and each line one JSON object
        std::istringstream lines(r.Out);
        for (std::string line; std::getline(lines, line);)
          EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;
      }
      // A refusal is said on standard error as well; a success says nothing there.
      EXPECT_EQ(r.Err.find("refused") != std::string::npos, step.Code == 1);
    }
  }
}

// ---- exit codes -----------------------------------------------------------------------------

struct TFailure {
  const char* Name;
  std::vector<std::string> Args;  // PORT stands for the port of the case
  int Code;
  std::vector<const char*> Err;  // what standard error must say
};

// A port that is there but held by another program, as the window would hold it.
struct TBusy {
  explicit TBusy(const std::string& path) {
    Port.SetPortName(path);
    Port.Dcb = FixedLine;
    Port.Open();
  }
  TCommPort Port;
};

TEST(CliExit, EachFailureHasItsCode) {
  TSim refusing({"--refuse-all"});
  TSim busy({});
  TBusy holder(busy.Port);
  TPty silent;  // nobody answers on it
  const std::string missing = "/dev/ttyVS-none-" + std::to_string(getpid());
  const TFailure cases[] = {
      {"refused force", {"--port", refusing.Port, "force", "1000"}, 1, {"refused"}},
      {"refused start", {"--port", refusing.Port, "start", "100"}, 1, {"refused"}},
      {"refused calibrate", {"--port", refusing.Port, "calibrate", "100"}, 1, {"refused"}},
      {"silent status", {"--port", silent.Path(), "--timeout", "0.3", "status"}, 2, {"no answer"}},
      {"silent force", {"--port", silent.Path(), "-t", "0.3", "force", "5"}, 2, {"no answer"}},
      {"missing device", {"--port", missing, "status"}, 3,
       {"could not open", missing.c_str(), "No such file or directory"}},
      {"busy device", {"--port", busy.Port, "status"}, 3,
       {"could not open", busy.Port.c_str(), "busy"}},
      {"no port at all", {"status"}, 64, {"no port given", "--help"}},
      {"unknown command", {"--port", refusing.Port, "frobnicate"}, 64, {"frobnicate"}},
      {"no command", {"--port", refusing.Port}, 64, {"--help"}},
      {"figure 0", {"--port", refusing.Port, "force", "0"}, 64, {"PULSES", "1 to 65535"}},
      {"figure 65536", {"--port", refusing.Port, "force", "65536"}, 64, {"PULSES"}},
      {"figure not a number", {"--port", refusing.Port, "force", "12a"}, 64, {"PULSES"}},
      {"negative figure", {"--port", refusing.Port, "force", "-5"}, 64, {"--help"}},
      {"run of 9 m", {"--port", refusing.Port, "start", "9"}, 64, {"METRES", "10 to 2000"}},
      {"run of 2001 m", {"--port", refusing.Port, "calibrate", "2001"}, 64, {"METRES"}},
      {"missing distance", {"--port", refusing.Port, "start"}, 64, {"METRES"}},
      {"timeout 0", {"--port", refusing.Port, "--timeout", "0", "status"}, 64, {"--timeout"}},
      {"timeout text", {"--port", refusing.Port, "--timeout", "soon", "status"}, 64, {"soon"}},
      {"watch count 0", {"--port", refusing.Port, "watch", "--count", "0"}, 64, {"--count"}},
      {"finish after -1 s",
       {"--port", refusing.Port, "calibrate", "100", "--finish-after-seconds", "-1"},
       64,
       {"--finish-after-seconds"}},
  };
  for (const TFailure& c : cases) {
    const TRun r = Cli(c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Show(r));
    EXPECT_EQ(r.Code, c.Code);
    for (const char* text : c.Err) EXPECT_NE(r.Err.find(text), std::string::npos) << text;
    // Nothing that looks like a result when the program never got one.
    if (c.Code != 1) {
      EXPECT_EQ(r.Out, "");
    }
  }
}

TEST(CliExit, PortFromTheEnvironmentAndItsLoss) {
  TSim sim({"--hangup-after", "1.5"});
  const TRun once = Cli({"status"}, {"VESTREL_PORT=" + sim.Port});
  EXPECT_EQ(once.Code, 0) << Show(once);
  // The device vanishes under a watch: the port is lost, which is not "no answer".
  const TRun lost = Cli({"watch"}, {"VESTREL_PORT=" + sim.Port});
  EXPECT_EQ(lost.Code, 3) << Show(lost);
  EXPECT_NE(lost.Err.find(sim.Port), std::string::npos) << Show(lost);
}

// ---- input that was waiting before the program opened the port -----------------------------

TEST(CliStaleInput, RepliesWaitingAtTheOpenAreNotAnswers) {
  const struct {
    const char* Command;
    TBytes Waiting;
  } cases[] = {
      {"force", Frame(RspAccepted)},
      {"cancel", Frame(RspRefused)},
      {"status", StatusFrame(TSensorStatus{1, 1, 1000, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    TPty line;  // nobody answers on it; the reply waits in the port's input
    line.Write(c.Waiting);
    std::vector<std::string> args = {"--port", line.Path(), "--timeout", "0.3", c.Command};
    if (std::string(c.Command) == "force") args.push_back("100");
    const TRun r = Cli(args);
    EXPECT_EQ(r.Code, 2) << Show(r);
    EXPECT_EQ(r.Out, "") << Show(r);
  }
}

// ---- calibrate ------------------------------------------------------------------------------

struct TCalibration {
  const char* Name;
  std::vector<std::string> Args;
  // How long it should take: no sooner than its condition allows, and well before the run's
  // own time limit (72 s for 100 m) would have ended it.
  int MinMs, MaxMs;
};

TEST(CliCalibrate, FinishesByItselfByPulsesOrSeconds) {
  const TCalibration cases[] = {
      // 100 pulses a second, the status asked once a second: 150 pulses are seen at 2 s.
      {"by pulses", {"calibrate", "100", "--finish-after-pulses", "150"}, 1900, 8000},
      {"by seconds", {"calibrate", "100", "--finish-after-seconds", "1.5"}, 1400, 8000},
      {"whichever first", {"calibrate", "100", "--finish-after-pulses", "60000",
                           "--finish-after-seconds", "1"}, 900, 8000},
  };
  for (const TCalibration& c : cases) {
    TSim sim({"--speed", "360"});
    const int64_t t0 = NowMs();
    const TRun r = Cli(With({"--port", sim.Port, "--json"}, c.Args));
    const int64_t took = NowMs() - t0;
    SCOPED_TRACE(std::string(c.Name) + " took " + std::to_string(took) + " ms\n" + Show(r));
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(Matches(r.Out, R"(\{"result":"accepted","calibration_pulses":[1-9]\d*\}\n)"));
    EXPECT_GE(took, c.MinMs);
    EXPECT_LE(took, c.MaxMs);
    // Standard error is no terminal here: no live line.
    EXPECT_EQ(r.Err.find("time left"), std::string::npos);
    EXPECT_EQ(r.Err.find('\r'), std::string::npos);
    // The run is over on the device, with the new figure.
    const TRun after = Cli({"--port", sim.Port, "status"});
    EXPECT_NE(after.Out.find("in_run: no"), std::string::npos) << Show(after);
    EXPECT_NE(after.Out.find("calibrated: yes"), std::string::npos) << Show(after);
  }
}

// A person at a terminal: the live line on standard error, Enter to finish, Ctrl-C to cancel.
TEST(CliCalibrate, EnterFinishesAndCtrlCCancels) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "Ctrl-C" : "Enter");
    TSim sim({"--speed", "360"});
    TPty terminal;  // stands in for the terminal the person watches
    TProcess::TSpawn s;
    s.Argv = {VESTREL_CLI_PATH, "--port", sim.Port, "calibrate", "100"};
    s.StdinPipe = true;
    s.StderrFd = terminal.Slave();
    TProcess p(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (cancel)
      p.Signal(SIGINT);
    else
      p.WriteStdin("\n");
    const auto code = p.Wait(5000);
    const TBytes shown = terminal.ReadAvailable();
    const std::string screen(shown.begin(), shown.end());
    SCOPED_TRACE("stdout:\n" + p.Out + "terminal:\n" + screen);
    EXPECT_NE(screen.find("\rpulses: "), std::string::npos);
    EXPECT_NE(screen.find("time left: "), std::string::npos);
    if (cancel) {
      EXPECT_EQ(code, 130);
      EXPECT_EQ(p.Out, "result: cancelled\n");
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(Matches(p.Out, "result: accepted\ncalibration_pulses: [1-9]\\d*\n"));
    }
    const TRun after = Cli({"--port", sim.Port, "status"});
    EXPECT_NE(after.Out.find("in_run: no"), std::string::npos) << Show(after);
    EXPECT_NE(after.Out.find(cancel ? "calibrated: no" : "calibrated: yes"), std::string::npos)
        << Show(after);
  }
}

// Ctrl-C is how a watch without --count ends: a success, with every record printed whole.
TEST(CliWatch, CtrlCEndsItAsASuccess) {
  TSim sim({});
  TProcess::TSpawn s;
  s.Argv = {VESTREL_CLI_PATH, "--port", sim.Port, "--json", "watch"};
  TProcess p(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(3000), 0) << p.Err;
  EXPECT_TRUE(Matches(p.Out, R"((\{"odometer":true,[^\n]*\}\n)+)")) << p.Out;
}

// ---- help -----------------------------------------------------------------------------------

TEST(CliHelp, NamesEveryCommandAndExitCode) {
  const TRun r = Cli({"--help"});
  EXPECT_EQ(r.Code, 0);
  for (const char* text : {"ports", "status", "watch", "force", "start", "cancel", "finish",
                           "calibrate", "--finish-after-pulses", "--finish-after-seconds",
                           "--port", "--timeout", "--json", "--quiet", "VESTREL_PORT", "64",
                           "130"})
    EXPECT_NE(r.Out.find(text), std::string::npos) << text;
}

}  // namespace
