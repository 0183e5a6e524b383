// vestrel-cli end to end: the real program against the real vestrel-sim on a pseudo-terminal,
// or against a line nobody answers on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "Clock.h"
#include "CommPort.h"
#include "Commands.h"
#include "Process.h"
#include "Pty.h"
#include "SimChild.h"
#include "TempDir.h"
#include "Wire.h"

namespace {

// Every vestrel-cli these tests start, however started, keeps no record in the home folder of
// whoever runs them; the cases about records name their own journal.
const bool NoJournalAtHome = [] {
  setenv("VESTREL_NO_RECORD", "1", 1);
  unsetenv("VESTREL_RECORDS");
  return true;
}();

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
    {{"status"},
     0,
     "odometer: yes\ncalibrated: no\ncalibration_pulses: 0\nin_run: no\npulses: 0\nmetres: 0\n"
     "time_limit_s: 0\n",
     R"(\{"port":"PORT","odometer":true,"calibrated":false,"calibration_pulses":0,"in_run":false,)"
     R"("pulses":0,"metres":0,"time_limit_s":0\}\n)"},
    // A forced figure is reported as the device holds it after.
    {{"force", "1234"},
     0,
     "result: accepted\ncalibration_pulses: 1234\n",
     R"(\{"result":"accepted","port":"PORT","calibration_pulses":1234,"recorded":false\}\n)"},
    {{"status"},
     0,
     "odometer: yes\ncalibrated: yes\ncalibration_pulses: 1234\n(.*\n){4}",
     R"(\{"port":"PORT","odometer":true,"calibrated":true,"calibration_pulses":1234,.*\}\n)"},
    // A refusal carries its reason, from the status asked after it.
    {{"finish"},
     1,
     "result: refused\nreason: no_run\n",
     R"(\{"result":"refused","port":"PORT","reason":"no_run","recorded":false\}\n)"},
    {{"cancel"},
     1,
     "result: refused\nreason: no_run\n",
     R"(\{"result":"refused","port":"PORT","reason":"no_run","recorded":false\}\n)"},
    {{"start", "200"},
     0,
     "result: accepted\n",
     R"(\{"result":"accepted","port":"PORT","recorded":false\}\n)"},
    {{"start", "200"},
     1,
     "result: refused\nreason: in_run\n",
     R"(\{"result":"refused","port":"PORT","reason":"in_run","recorded":false\}\n)"},
    {{"watch", "--count", "2"},
     0,
     "odometer: yes\ncalibrated: yes\ncalibration_pulses: 1234\nin_run: yes\npulses: \\d+\n"
     "metres: 200\ntime_limit_s: \\d+\n"
     "\n(.*\n){3}in_run: yes\n(.*\n){3}",
     R"((\{"port":"PORT","odometer":true,"calibrated":true,"calibration_pulses":1234,)"
     R"("in_run":true,"pulses":\d+,"metres":200,"time_limit_s":\d+\}\n){2})"},
    // A progress record after each status during a run; how long is left is not known to a
    // watch that did not see the run begin.
    {{"watch", "--count", "1", "--progress"},
     0,
     "odometer: yes\n(.*\n){6}\nevent: progress\npulses: \\d+\nmetres: 200\ntime_left_s: unknown\n",
     R"(\{"port":"PORT","odometer":true,.*\}\n)"
     R"(\{"event":"progress","port":"PORT","pulses":\d+,"metres":200,"time_left_s":null\}\n)"},
    {{"finish"},
     0,
     "result: accepted\ncalibration_pulses: [1-9]\\d*\n",
     R"(\{"result":"accepted","port":"PORT","calibration_pulses":[1-9]\d*,"recorded":false\}\n)"},
    // Numbers are decimal, leading zeros and all.
    {{"force", "0100"},
     0,
     "result: accepted\ncalibration_pulses: 100\n",
     R"(\{"result":"accepted","port":"PORT","calibration_pulses":100,"recorded":false\}\n)"},
    {{"status"},
     0,
     "odometer: yes\ncalibrated: yes\ncalibration_pulses: 100\n(.*\n){4}",
     R"(\{"port":"PORT","odometer":true,"calibrated":true,"calibration_pulses":100,.*\}\n)"},
    {{"start", "010"},
     0,
     "result: accepted\n",
     R"(\{"result":"accepted","port":"PORT","recorded":false\}\n)"},
    {{"status"},
     0,
     "(.*\n){3}in_run: yes\npulses: \\d+\nmetres: 10\n.*\n",
     R"(\{"port":"PORT",.*"in_run":true,"pulses":\d+,"metres":10,.*\}\n)"},
    {{"cancel"},
     0,
     "result: accepted\n",
     R"(\{"result":"accepted","port":"PORT","recorded":false\}\n)"},
};

std::string WithPort(std::string pattern, const std::string& port) {
  for (size_t at; (at = pattern.find("PORT")) != std::string::npos;) pattern.replace(at, 4, port);
  return pattern;
}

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
      EXPECT_TRUE(Matches(r.Out, json ? WithPort(step.Json, sim.Port) : step.Plain));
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
  TSim garbling({"--corrupt", "1"});
  const std::string missing = "/dev/ttyVS-none-" + std::to_string(getpid());
  const TTempDir temp;
  const std::string file = temp / "regular", fifo = temp / "fifo";
  { std::ofstream(file) << "x"; }
  mkfifo(fifo.c_str(), 0600);
  const std::string& p = refusing.Port;
  const TFailure cases[] = {
      {"refused force", {"--port", refusing.Port, "force", "1000"}, 1, {"refused"}},
      {"refused start", {"--port", refusing.Port, "start", "100"}, 1, {"refused"}},
      {"refused calibrate",
       {"--port", refusing.Port, "calibrate", "100", "--finish-after-seconds", "5"},
       1,
       {"refused"}},
      {"silent status", {"--port", silent.Path(), "--timeout", "0.3", "status"}, 2, {"no answer"}},
      {"silent force", {"--port", silent.Path(), "-t", "0.3", "force", "5"}, 2, {"no answer"}},
      {"garbled replies",
       {"--port", garbling.Port, "-t", "0.3", "status"},
       2,
       {"no answer", "garbled", "wiring"}},
      {"missing device",
       {"--port", missing, "status"},
       3,
       {"could not open", missing.c_str(), "No such file or directory", "vestrel-cli ports"}},
      {"busy device",
       {"--port", busy.Port, "status"},
       3,
       {"could not open", busy.Port.c_str(), "busy", "Another program holds the port"}},
      {"regular file", {"--port", file, "status"}, 3, {"is not a serial port"}},
      {"FIFO", {"--port", fifo, "status"}, 3, {"is not a serial port"}},
      {"/dev/null", {"--port", "/dev/null", "status"}, 3, {"/dev/null is not a serial port"}},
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
      {"finish after 0 s",
       {"--port", p, "calibrate", "100", "--finish-after-seconds", "0"},
       64,
       {"--finish-after-seconds", "'0'"}},
      // Whole decimal numbers only, wherever a number goes, and said so rather than "not in
      // range".
      {"hex figure", {"--port", p, "force", "0x10"}, 64, {"'0x10' is not a whole number"}},
      {"signed figure", {"--port", p, "force", "+7"}, 64, {"'+7' is not a whole number"}},
      {"figure with a space", {"--port", p, "force", " 7"}, 64, {"is not a whole number"}},
      {"exponent distance", {"--port", p, "start", "1e3"}, 64, {"'1e3' is not a whole number"}},
      {"hex count", {"--port", p, "watch", "-n", "0x2"}, 64, {"'0x2' is not a whole number"}},
      {"hex target",
       {"--port", p, "calibrate", "100", "--finish-after-pulses", "0x10"},
       64,
       {"is not a whole number"}},
      {"timeout with exponent", {"--port", p, "-t", "1e1", "status"}, 64, {"'1e1'"}},
      {"infinite timeout", {"--port", p, "-t", "inf", "status"}, 64, {"'inf'"}},
      {"huge figure", {"--port", p, "force", "99999999999999999999"}, 64, {"1 to 65535"}},
      // Nobody could press Enter: the run would never be finished.
      {"calibrate without a terminal",
       {"--port", p, "calibrate", "100"},
       64,
       {"--finish-after-pulses", "terminal", "</dev/tty"}},
      {"reconnect negative", {"--port", p, "watch", "--reconnect", "-1"}, 64, {"--reconnect"}},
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
  const TRun lost = Cli({"watch", "--reconnect", "0"}, {"VESTREL_PORT=" + sim.Port});
  EXPECT_EQ(lost.Code, 3) << Show(lost);
  EXPECT_NE(lost.Err.find(sim.Port), std::string::npos) << Show(lost);
  EXPECT_EQ(lost.Err.find("waiting up to"), std::string::npos) << Show(lost);
}

// With --json a failure is a record too, so that a script filing every port's outcome finds
// one line for each, with a word for what went wrong.
TEST(CliExit, FailuresAreJsonRecordsToo) {
  TPty silent;
  TSim busy({});
  TBusy holder(busy.Port);
  TSim garbling({"--corrupt", "1"});
  const std::string missing = "/dev/ttyVS-none-" + std::to_string(getpid());
  const auto quoted = [](const std::string& port) { return '"' + port + '"'; };
  const struct {
    std::vector<std::string> Args;
    int Code;
    std::string Port;  // "null" for none
    const char* Reason;
    std::vector<std::string> Env = {};
  } cases[] = {
      {{"--port", missing, "status"}, 3, quoted(missing), "missing"},
      {{"--port", busy.Port, "status"}, 3, quoted(busy.Port), "busy"},
      {{"--port", "/dev/null", "status"}, 3, quoted("/dev/null"), "not_serial"},
      {{"--port", silent.Path(), "-t", "0.2", "status"}, 2, quoted(silent.Path()), "no_answer"},
      {{"--port", garbling.Port, "-t", "0.3", "status"}, 2, quoted(garbling.Port), "garbled"},
      {{"status"}, 64, "null", "usage"},
      // The port as given, whenever one was.
      {{"--port", missing, "force", "0x10"}, 64, quoted(missing), "usage"},
      {{"--port", missing, "calibrate", "100"}, 64, quoted(missing), "usage"},
      {{"force", "0x10"}, 64, quoted("ttyVS-env"), "usage", {"VESTREL_PORT=ttyVS-env"}},
  };
  for (const auto& c : cases) {
    const TRun r = Cli(With({"--json"}, c.Args), c.Env);
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_TRUE(Matches(r.Out, R"(\{"result":"error","exit":)" + std::to_string(c.Code) +
                                   R"(,"port":)" + c.Port + R"(,"reason":")" + c.Reason +
                                   R"(","message":"[^\n]+","recorded":false\}\n)"));
    // The record's message is the one on standard error.
    const auto record = nlohmann::json::parse(r.Out, nullptr, false);
    ASSERT_TRUE(record.is_object());
    EXPECT_NE(r.Err.find(record["message"].get<std::string>()), std::string::npos);
  }
}

// A result that could not be written is no success.
TEST(CliExit, ALostResultIsAnError) {
  TSim sim({});
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const char* json : {"--json", "-q"}) {
    const TRun r = Cli({"--port", sim.Port, json, "status"}, {}, full);
    EXPECT_EQ(r.Code, 74) << Show(r);
    EXPECT_NE(r.Err.find("could not write to standard output"), std::string::npos) << Show(r);
  }
  // What the device took is not lost with the result: standard error says it.
  TSim fast({"--speed", "360"});
  const struct {
    std::vector<std::string> Args;
    const char* Said;
  } taken[] = {
      {{"force", "1234"}, "the device took the figure 1234 pulses per km"},
      {{"calibrate", "100", "--finish-after-pulses", "50"}, "the new figure is "},
  };
  for (const auto& c : taken) {
    const TRun r = Cli(With({"--port", fast.Port, "--json"}, c.Args), {}, full);
    EXPECT_EQ(r.Code, 74) << Show(r);
    EXPECT_NE(r.Err.find(c.Said), std::string::npos) << Show(r);
  }
  close(full);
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

TEST(CliCalibrate, FinishesByItselfByPulsesOrSeconds) {
  const struct {
    const char* Name;
    const char* Speed;  // km/h: 360 gives 100 pulses a second, 72 gives 20
    std::vector<std::string> Args;
    // How long it should take: no sooner than its condition allows, and well before the run's
    // own time limit (72 s for 100 m) would have ended it.
    int MinMs, MaxMs;
    // The pulses counted when the finish went out: the status is asked often enough near the
    // target that the finish goes out within a fraction of a second of it.
    int MinPulses, MaxPulses;
  } cases[] = {
      {"by pulses",
       "360",
       {"calibrate", "100", "--finish-after-pulses", "150"},
       1400,
       8000,
       150,
       180},
      {"by pulses, slowly",
       "72",
       {"calibrate", "100", "--finish-after-pulses", "90"},
       4400,
       12000,
       90,
       96},
      {"by seconds",
       "360",
       {"calibrate", "100", "--finish-after-seconds", "1.5"},
       1400,
       8000,
       100,
       400},
      {"whichever first",
       "360",
       {"calibrate", "100", "--finish-after-pulses", "60000", "--finish-after-seconds", "1"},
       900,
       8000,
       50,
       300},
  };
  for (const auto& c : cases) {
    TSim sim({"--speed", c.Speed});
    const int64_t t0 = NowMs();
    const TRun r = Cli(With({"--port", sim.Port, "--json"}, c.Args));
    const int64_t took = NowMs() - t0;
    SCOPED_TRACE(std::string(c.Name) + " took " + std::to_string(took) + " ms\n" + Show(r));
    EXPECT_EQ(r.Code, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r.Out, m,
        std::regex(R"re(\{"result":"accepted","port":"([^"]+)","metres":100,"pulses":(\d+),)re"
                   R"re("calibration_pulses":([1-9]\d*),"recorded":false\}\n)re")));
    EXPECT_EQ(m[1], sim.Port);
    EXPECT_GE(std::stoi(m[2]), c.MinPulses);
    EXPECT_LE(std::stoi(m[2]), c.MaxPulses);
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

// --progress: one record a second beside the result, which comes last.
TEST(CliCalibrate, ProgressRecordsOnceASecond) {
  TSim sim({"--speed", "360"});
  const TRun r = Cli({"--port", sim.Port, "--json", "--progress", "calibrate", "100",
                      "--finish-after-seconds", "2.5"});
  EXPECT_EQ(r.Code, 0) << Show(r);
  EXPECT_TRUE(Matches(r.Out, WithPort(R"((\{"event":"progress","port":"PORT","pulses":\d+,)"
                                      R"("metres":100,"time_left_s":\d+\}\n){3})"
                                      R"(\{"result":"accepted","port":"PORT",.*\}\n)",
                                      sim.Port)))
      << Show(r);
}

// A person at a terminal: the live line on standard error, Enter to finish; Ctrl-D, an end of
// input to a program that reads lines, is no reason to stop listening for Enter. Ctrl-C, and
// the signals a script or the system sends (timeout's SIGTERM, a hang-up), cancel the run on
// the device, and then the program ends by the signal, as a shell around it must see.
TEST(CliCalibrate, EnterFinishesAndSignalsCancel) {
  const struct {
    const char* Name;
    int Signal;          // 0: Enter
    std::string Before;  // typed first
  } cases[] = {
      {"Enter", 0, ""},       {"Ctrl-D, then Enter", 0, "\x04"},
      {"Ctrl-C", SIGINT, ""}, {"SIGTERM", SIGTERM, ""},
      {"SIGHUP", SIGHUP, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSim sim({"--speed", "360"});
    // Stands in for the terminal the person watches and types on, with its line editing.
    TPty terminal(TPtyLine::AsDriverMakesIt);
    TProcess::TSpawn s;
    s.Argv = {VESTREL_CLI_PATH, "--port", sim.Port, "calibrate", "100"};
    s.StdinFd = terminal.Slave();
    s.StderrFd = terminal.Slave();
    TProcess p(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (!c.Before.empty()) {
      terminal.Write(TBytes(c.Before.begin(), c.Before.end()));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (c.Signal != 0)
      p.Signal(c.Signal);
    else
      terminal.Write({'\n'});
    const auto code = p.Wait(5000);
    const TBytes shown = terminal.ReadAvailable();
    const std::string screen(shown.begin(), shown.end());
    SCOPED_TRACE("stdout:\n" + p.Out + "terminal:\n" + screen);
    EXPECT_NE(screen.find("\rpulses: "), std::string::npos);
    EXPECT_NE(screen.find(" of 100 m  time left: "), std::string::npos);
    EXPECT_EQ(code, c.Signal != 0 ? std::nullopt : std::optional<int>(0));
    EXPECT_EQ(p.EndedBy(), c.Signal);
    if (c.Signal != 0) {
      EXPECT_EQ(p.Out, "result: cancelled\n");
    } else {
      EXPECT_TRUE(Matches(p.Out,
                          "result: accepted\nmetres: 100\npulses: \\d+\n"
                          "calibration_pulses: [1-9]\\d*\n"));
    }
    const TRun after = Cli({"--port", sim.Port, "status"});
    EXPECT_NE(after.Out.find("in_run: no"), std::string::npos) << Show(after);
    EXPECT_NE(after.Out.find(c.Signal != 0 ? "calibrated: no" : "calibrated: yes"),
              std::string::npos)
        << Show(after);
  }
}

// The device's status, asked until it answers: the simulators here lose replies on purpose.
std::string InRunAfterwards(const std::string& port) {
  for (int i = 0; i < 10; ++i) {
    const TRun r = Cli({"--port", port, "--timeout", "5", "status"});
    if (r.Code == 0) return r.Out.find("in_run: yes") != std::string::npos ? "yes" : "no";
  }
  return "unknown";
}

// Until the program says its run has started; false when it does not within a while.
bool WaitForRun(TProcess& p) {
  for (int i = 0; i < 100; ++i) {
    p.Drain();
    if (p.Err.find("Run started") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Replies lost or late: a missed poll is asked again; when the run cannot go on, a cancel goes
// out, and no device is left in a run without the message saying so.
TEST(CliCalibrate, LostRepliesLeaveNoRunBehind) {
  const struct {
    const char* Name;
    std::vector<std::string> Sim;
    std::optional<int> Code;  // nullopt: 0 or 2, as the lost replies fall
  } cases[] = {
      // A status is asked again meanwhile: a late reply may still be taken for it.
      {"replies later than the timeout", {"--reply-delay", "2300"}, {}},
      {"a fifth of the replies lost", {"--drop", "0.2", "--seed", "1"}, {}},
      {"half the replies lost", {"--drop", "0.5", "--seed", "7"}, {}},
      {"half the replies lost, again", {"--drop", "0.5", "--seed", "11"}, {}},
  };
  for (const auto& c : cases) {
    TSim sim(With({"--speed", "360"}, c.Sim));
    const TRun r =
        Cli({"--port", sim.Port, "--json", "calibrate", "100", "--finish-after-pulses", "150"});
    SCOPED_TRACE(std::string(c.Name) + "\n" + Show(r));
    if (c.Code) {
      EXPECT_EQ(r.Code, *c.Code);
    } else {
      EXPECT_TRUE(r.Code == 0 || r.Code == 2);
    }
    if (r.Code == 0) {
      EXPECT_TRUE(Matches(r.Out, R"(\{"result":"accepted",.*\}\n)"));
    } else {
      EXPECT_TRUE(Matches(r.Out, R"(\{"result":"error","exit":2,"port":".*","message":".*\}\n)"));
    }
    const bool saysRunMayGoOn = r.Err.find("run 'vestrel-cli cancel'") != std::string::npos;
    const std::string inRun = InRunAfterwards(sim.Port);
    EXPECT_TRUE(inRun == "no" || saysRunMayGoOn) << "in a run: " << inRun;
  }
}

// A finish the device accepted is a calibration done, even when the figure cannot be read back.
TEST(CliCalibrate, AcceptedFinishWithItsStatusLostSucceeds) {
  for (const bool json : {false, true}) {
    TPty line;
    std::thread device([&line] {
      // Accepts the finish, and answers nothing else.
      TFrameReader requests(line.Master());
      while (const auto request = requests.ReadFrame(5000)) {
        if (!request->Payload.empty() && request->Payload[0] == SubFinish) {
          line.Write(Frame(RspAccepted));
          return;
        }
      }
    });
    const TRun r =
        Cli({"--port", line.Path(), "--timeout", "0.3", json ? "--json" : "-q", "finish"});
    device.join();
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, json ? R"({"result":"accepted","port":")" + line.Path() +
                                R"(","calibration_pulses":null,"recorded":false})"
                                "\n"
                          : "result: accepted\ncalibration_pulses: unknown\n");
    EXPECT_NE(r.Err.find("the new figure is not known"), std::string::npos);
  }
}

// A fleet calibrated from a list in a `while read` loop: no call takes the rest of the list.
TEST(CliCalibrate, WhileReadLoopCalibratesEverySensor) {
  TSim a({"--speed", "360"}), b({"--speed", "360"}), c({"--speed", "360"});
  const TTempDir temp;
  std::ofstream(temp / "list") << a.Port << " 100\n" << b.Port << " 100\n" << c.Port << " 100\n";
  TProcess::TSpawn s;
  s.Argv = {"/bin/bash", "-c",
            std::string("while read port m; do \"") + VESTREL_CLI_PATH +
                "\" --port \"$port\" --json calibrate \"$m\" --finish-after-pulses 30; done < " +
                temp / "list"};
  TProcess p(s);
  EXPECT_EQ(p.Wait(30000), 0) << p.Err;
  for (const TSim* sim : {&a, &b, &c})
    EXPECT_NE(p.Out.find(R"({"result":"accepted","port":")" + sim->Port + "\""), std::string::npos)
        << p.Out;
}

// Ctrl-C in a `while read` loop: the run is cancelled, and the program ends by the signal, so
// that the shell stops the loop rather than calibrate the rest of the list.
TEST(CliCalibrate, CtrlCStopsTheLoopAroundIt) {
  TSim a({"--speed", "360"}), b({"--speed", "360"});
  const TTempDir temp;
  std::ofstream(temp / "list") << a.Port << " 100\n" << b.Port << " 100\n";
  TProcess::TSpawn s;
  // A session of its own, whose process group the test interrupts as a terminal's Ctrl-C does.
  s.Argv = {"/usr/bin/setsid", "/bin/bash", "-c",
            std::string("while read -r port m; do \"") + VESTREL_CLI_PATH +
                "\" --port \"$port\" --json calibrate \"$m\" --finish-after-seconds 60; done < " +
                temp / "list"};
  TProcess p(s);
  ASSERT_TRUE(WaitForRun(p));
  kill(-p.Id(), SIGINT);
  EXPECT_EQ(p.Wait(10000), std::nullopt) << p.Out << p.Err;
  EXPECT_EQ(p.EndedBy(), SIGINT) << p.Out << p.Err;
  EXPECT_NE(p.Out.find(R"({"result":"cancelled","port":")" + a.Port), std::string::npos) << p.Out;
  EXPECT_EQ(p.Out.find(b.Port), std::string::npos) << p.Out;
  EXPECT_EQ(InRunAfterwards(a.Port), "no");
  EXPECT_EQ(InRunAfterwards(b.Port), "no");
}

// Plays a device on a pseudo-terminal: each request is answered as reply says (nothing for an
// empty frame), until the test ends.
class TScriptedSensor {
 public:
  using TReplyTo = std::function<TBytes(uint8_t sub)>;
  explicit TScriptedSensor(TReplyTo reply) : Reply(std::move(reply)), Thread([this] { Serve(); }) {}
  ~TScriptedSensor() {
    Stop = true;
    Thread.join();
  }
  const std::string& Path() const { return Line.Path(); }

 private:
  void Serve() {
    TFrameReader requests(Line.Master());
    while (!Stop) {
      const auto r = requests.ReadFrame(100);
      if (!r || r->Payload.empty()) continue;
      const TBytes answer = Reply(r->Payload[0]);
      if (!answer.empty()) Line.Write(answer);
    }
  }
  TPty Line;
  TReplyTo Reply;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

const TBytes InRun100 = StatusFrame(TSensorStatus{1, 0, 0, 1, 50, 100, 72});

// A second signal does not wait for the device: the cancel's answer, which never comes, is no
// longer awaited, and the program ends by the signal saying the run may still be going.
TEST(CliCalibrate, ASecondSignalEndsTheWaitAtOnce) {
  TScriptedSensor sensor([](uint8_t sub) {
    if (sub == SubStartManual) return Frame(RspAccepted);
    if (sub == SubStatus) return InRun100;
    return TBytes{};  // the cancel goes unanswered
  });
  TProcess::TSpawn s;
  s.Argv = {
      VESTREL_CLI_PATH,         "--port", sensor.Path(), "--timeout", "600", "calibrate", "100",
      "--finish-after-seconds", "600"};
  TProcess p(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  p.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20000), std::nullopt) << p.Err;  // far sooner than the 600 s timeout
  EXPECT_EQ(p.EndedBy(), SIGTERM) << p.Err;
  EXPECT_NE(p.Err.find("a second interrupt ended the wait"), std::string::npos) << p.Err;
  EXPECT_NE(p.Err.find("vestrel-cli cancel"), std::string::npos) << p.Err;
}

// A signal while the outcome of a finish is awaited: the outcome is reported, figure and all,
// and only then does the signal end the program.
TEST(CliCalibrate, ASignalWhileTheOutcomeIsAwaitedKeepsIt) {
  std::atomic<bool> finished{false}, signalled{false};
  TScriptedSensor sensor([&](uint8_t sub) {
    if (sub == SubStartManual) return Frame(RspAccepted);
    if (sub == SubFinish) {
      finished = true;
      return Frame(RspAccepted);
    }
    if (sub == SubStatus && finished) {
      // The figure comes once the signal has come.
      while (!signalled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return StatusFrame(TSensorStatus{1, 1, 777, 0, 0, 0, 0});
    }
    return StatusFrame(TSensorStatus{1, 0, 0, 1, 50, 100, 72});
  });
  TProcess::TSpawn s;
  s.Argv = {VESTREL_CLI_PATH,
            "--port",
            sensor.Path(),
            "--json",
            "--timeout",
            "30",
            "calibrate",
            "100",
            "--finish-after-seconds",
            "0.5"};
  TProcess p(s);
  for (int i = 0; i < 1000 && !finished; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(finished);
  p.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  signalled = true;
  EXPECT_EQ(p.Wait(20000), std::nullopt) << p.Err;
  EXPECT_EQ(p.EndedBy(), SIGINT) << p.Err;
  EXPECT_TRUE(
      Matches(p.Out, R"(\{"result":"accepted",.*"calibration_pulses":777,"recorded":false\}\n)"))
      << p.Out;
}

// Replies lost in set ways, each with its outcome.
TEST(CliCalibrate, LostAcceptancesAndSilentDevices) {
  // The start's acceptance lost, the status then showing the run over the same metres.
  TScriptedSensor lostStart([](uint8_t sub) {
    if (sub == SubStatus) return StatusFrame(TSensorStatus{1, 0, 0, 1, 500, 100, 72});
    if (sub == SubFinish) return Frame(RspAccepted);
    return TBytes{};
  });
  TRun r = Cli({"--port", lostStart.Path(), "--json", "-t", "0.5", "calibrate", "100",
                "--finish-after-pulses", "100"});
  EXPECT_EQ(r.Code, 0) << Show(r);
  EXPECT_NE(r.Err.find("The acceptance of the start was lost"), std::string::npos) << Show(r);
  EXPECT_TRUE(Matches(r.Out, R"(\{"result":"accepted",.*\}\n)")) << Show(r);

  // Every other status reply lost: each poll is asked again after a moment, not after the
  // timeout, so the run ends long before one timeout has passed.
  std::atomic<int> asked{0};
  TScriptedSensor halfDeaf([&](uint8_t sub) {
    if (sub == SubStartManual || sub == SubFinish) return Frame(RspAccepted);
    if (sub == SubStatus && asked++ % 2 == 0) return TBytes{};
    return StatusFrame(TSensorStatus{1, 0, 0, 1, uint16_t(10 * asked.load()), 100, 72});
  });
  r = Cli({"--port", halfDeaf.Path(), "--json", "-t", "60", "calibrate", "100",
           "--finish-after-pulses", "60"});
  EXPECT_EQ(r.Code, 0) << Show(r);

  // Nothing ever answers: said so, with no cancel sent after nothing, and soon.
  TPty silent;
  r = Cli({"--port", silent.Path(), "--json", "-t", "0.5", "calibrate", "100",
           "--finish-after-pulses", "100"});
  EXPECT_EQ(r.Code, 2) << Show(r);
  EXPECT_NE(r.Err.find("the device never answered"), std::string::npos) << Show(r);
  TFrameReader sent(silent.Master());
  while (const auto request = sent.ReadFrame(200))
    EXPECT_NE(request->Payload.at(0), SubStop) << "a cancel went to a device that never spoke";
}

// After a refusal the device's status tells why, in words and as the record's reason.
TEST(CliRefusal, EachReasonSaid) {
  const struct {
    const char* Name;
    std::vector<std::string> Sim;
    std::vector<std::string> Before;  // a command run first
    std::vector<std::string> Args;
    const char* Reason;
    const char* Words;
  } cases[] = {
      {"not an odometer",
       {"--not-odometer"},
       {},
       {"start", "100"},
       "not_odometer",
       "not configured as an odometer"},
      {"a run going",
       {},
       {"start", "100"},
       {"start", "100"},
       "in_run",
       "a run is already going: 'vestrel-cli cancel'"},
      {"no pulse",
       {"--speed", "0"},
       {"start", "100"},
       {"finish"},
       "no_pulses",
       "no pulse was counted: check the sensor's pulse wiring"},
      {"no run", {}, {}, {"cancel"}, "no_run", "no run is going"},
      {"no reason the status tells",
       {"--refuse-all"},
       {},
       {"force", "1000"},
       "unknown",
       "the device refused the forced configuration\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSim sim(c.Sim);
    const TTempDir temp;
    const std::string journal = temp / "journal.sqlite";
    if (!c.Before.empty()) {
      ASSERT_EQ(Cli(With({"--port", sim.Port}, c.Before)).Code, 0);
    }
    const TRun r = RecordingCli(journal, With({"--port", sim.Port, "--json"}, c.Args));
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(Matches(r.Out, R"(\{"result":"refused","port":")" + sim.Port + R"(","reason":")" +
                                   c.Reason + R"(","recorded":\d+\}\n)"));
    EXPECT_NE(r.Err.find(c.Words), std::string::npos);
    // The journal keeps the reason too, in the words said.
    if (std::string(c.Reason) != "unknown") {
      const TRun kept = RecordingCli(journal, {"records", "--json"});
      const auto record =
          nlohmann::json::parse(kept.Out.substr(0, kept.Out.find('\n')), nullptr, false);
      ASSERT_TRUE(record.is_object()) << Show(kept);
      EXPECT_NE(record["refusal_reason"].get<std::string>().find(c.Words), std::string::npos)
          << record;
    }
  }
}

// A refused finish is said for what the status before it told: a sensor may keep its run after
// refusing a finish for want of pulses (the simulator ends it), so the status after cannot tell
// that case from a refusal for no reason given. Stand-ins that keep whatever they were in, each
// refusing every finish.
TEST(CliRefusal, AFinishIsRefusedForWhatTheStatusBeforeItSaid) {
  const struct {
    const char* Name;
    TSensorStatus Status;  // before the finish and after it alike
    const char* Reason;
    std::string Words;  // in the message and the record; none when the status cannot tell
  } cases[] = {
      {"in a run, no pulse counted",
       {1, 0, 0, 1, 0, 100, 72},
       "no_pulses",
       "no pulse was counted: check the sensor's pulse wiring"},
      {"in no run", {1, 0, 0, 0, 0, 0, 0}, "no_run", "no run is going"},
      {"in a run, pulses counted", {1, 0, 0, 1, 50, 100, 72}, "unknown", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedSensor sensor(
        [&c](uint8_t sub) { return sub == SubStatus ? StatusFrame(c.Status) : Frame(RspRefused); });
    const TTempDir temp;
    const std::string journal = temp / "journal.sqlite";
    const TRun r = RecordingCli(journal, {"--port", sensor.Path(), "--json", "finish"});
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(Matches(r.Out, R"(\{"result":"refused","port":"[^"]+","reason":")" +
                                   std::string(c.Reason) + R"(","recorded":\d+\}\n)"));
    EXPECT_NE(r.Err.find("the device refused the finish" +
                         (c.Words.empty() ? "\n" : ": " + c.Words + "\n")),
              std::string::npos);
    const TRun kept = RecordingCli(journal, {"records", "--json"});
    const auto record = nlohmann::json::parse(kept.Out, nullptr, false);
    ASSERT_TRUE(record.is_object()) << Show(kept);
    EXPECT_EQ(record["refusal_reason"],
              c.Words.empty() ? nlohmann::json() : nlohmann::json(c.Words));
  }
}

// Ctrl-C is how a watch without --count ends: by the signal, with every record printed whole,
// and without a word about standard output when the signal broke off a write to it (a
// terminal whose output is paused).
TEST(CliWatch, CtrlCEndsItByTheSignal) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "output paused" : "output flowing");
    TSim sim({});
    TPty terminal(TPtyLine::AsDriverMakesIt);
    TProcess::TSpawn s;
    s.Argv = {VESTREL_CLI_PATH, "--port", sim.Port, "--json", "watch"};
    if (paused) {
      s.StdoutFd = terminal.Slave();
      ASSERT_EQ(tcflow(terminal.Slave(), TCOOFF), 0);
    }
    TProcess p(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(5000), std::nullopt) << p.Err;
    EXPECT_EQ(p.EndedBy(), SIGINT) << p.Err;
    EXPECT_EQ(p.Err.find("could not write"), std::string::npos) << p.Err;
    if (!paused) {
      EXPECT_TRUE(Matches(p.Out, R"((\{"port":"[^"]+","odometer":true,[^\n]*\}\n)+)")) << p.Out;
    }
  }
}

// ---- help -----------------------------------------------------------------------------------

TEST(CliHelp, NamesEveryCommandAndExitCode) {
  const TRun r = Cli({"--help"});
  EXPECT_EQ(r.Code, 0);
  for (const char* text : {"ports",
                           "status",
                           "watch",
                           "force",
                           "start",
                           "cancel",
                           "finish",
                           "calibrate",
                           "--finish-after-pulses",
                           "--finish-after-seconds",
                           "--port",
                           "--timeout",
                           "--json",
                           "--quiet",
                           "--progress",
                           "auto",
                           "VESTREL_PORT",
                           "64",
                           "74",
                           "130",
                           "143",
                           "129"})
    EXPECT_NE(r.Out.find(text), std::string::npos) << text;
  // Every key a record can carry is explained.
  for (const char* key :
       {"odometer", "calibrated", "calibration_pulses", "in_run", "pulses", "metres",
        "time_limit_s", "result", "port", "event", "time_left_s", "path", "stable_path",
        "description", "vid", "pid", "serial", "exit", "message"})
    EXPECT_NE(r.Out.find(std::string(" ") + key), std::string::npos) << key;
}

TEST(CliHelp, EachCommandShowsTheGlobalOptions) {
  for (const char* command : {"status", "watch", "force", "calibrate", "ports"}) {
    const TRun r = Cli({command, "--help"});
    SCOPED_TRACE(Show(r));
    EXPECT_EQ(r.Code, 0);
    for (const char* option : {"--port", "--json", "--timeout", "--quiet"})
      EXPECT_NE(r.Out.find(option), std::string::npos) << option;
  }
  const TRun v = Cli({"--version"});
  EXPECT_EQ(v.Out, "vestrel-cli " VESTREL_VERSION "\n");
}

// The bash completion, asked as bash asks it: the words so far, the last one being completed.
TEST(CliHelp, BashCompletion) {
  const struct {
    std::vector<std::string> Words;  // after the program's name
    std::string Offered;             // every word offered, sorted, one a line
  } cases[] = {
      {{""},
       "calibrate\ncancel\nfinish\nforce\nhelp\nports\nrecords\nserver\nsettings\nstart\nstatus\nwa"
       "tch\n"},
      {{"st"}, "start\nstatus\n"},
      {{"--json", "cal"}, "calibrate\n"},
      {{"calibrate", "100", "--finish"}, "--finish-after-pulses\n--finish-after-seconds\n"},
      {{"watch", "--c"}, "--count\n"},
      {{"status", "--j"}, "--json\n"},
      {{"--port", "status", "st"}, "start\nstatus\n"},  // a port named like a command
      {{"--timeout", ""}, ""},
      // records' own commands, and their options after them.
      {{"records", "c"}, "certificate\n"},
      {{"records", "--a"}, "--adapter\n"},
      {{"records", "amend", "3", "--re"}, "--reason\n--records\n--require-record\n"},
      {{"records", "certificate", "3", "--o"}, "--operator\n--output\n"},
  };
  for (const auto& c : cases) {
    TProcess::TSpawn s;
    s.Argv = {"/bin/bash", "-c",
              "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _vestrel_cli; "
              "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | sed '/^$/d'",
              VESTREL_COMPLETION, VESTREL_CLI_PATH};
    s.Argv.insert(s.Argv.end(), c.Words.begin(), c.Words.end());
    TProcess p(s);
    EXPECT_EQ(p.Wait(10000), 0) << p.Err;
    EXPECT_EQ(p.Out, c.Offered) << c.Words.back();
  }
  // After --port: auto, and whatever ports this machine has.
  TProcess::TSpawn s;
  s.Argv = {"/bin/bash", "-c",
            "source \"$0\"; COMP_WORDS=(\"$1\" --port ''); COMP_CWORD=2; _vestrel_cli; "
            "printf '%s\\n' \"${COMPREPLY[@]}\"",
            VESTREL_COMPLETION, VESTREL_CLI_PATH};
  TProcess p(s);
  EXPECT_EQ(p.Wait(10000), 0) << p.Err;
  EXPECT_EQ(p.Out.substr(0, 5), "auto\n") << p.Out;
}

// The scripted calibration in the README, run as it stands there: it must end well and leave no
// simulator behind.
TEST(CliReadme, ScriptedCalibrationRunsAsWritten) {
  std::ifstream readme(VESTREL_README);
  std::string line, block;
  bool in = false;
  while (std::getline(readme, line)) {
    if (!in && line == "```bash") {
      block.clear();
      in = true;
    } else if (in && line == "```") {
      if (block.find("coproc SIM") != std::string::npos) break;
      in = false;
    } else if (in) {
      block += line + "\n";
    }
  }
  ASSERT_NE(block.find("coproc SIM"), std::string::npos) << "no scripted block in the README";
  const std::string dirs = std::filesystem::path(VESTREL_CLI_PATH).parent_path().string() + ":" +
                           std::filesystem::path(VESTREL_SIM_PATH).parent_path().string();
  TProcess::TSpawn s;
  // A session of its own, so that anything it leaves running can be found.
  s.Argv = {"/usr/bin/setsid", "/bin/bash", "-c", block};
  s.Env = {"PATH=" + dirs + ":" + getenv("PATH")};
  s.Unset = {"VESTREL_PORT"};
  TProcess p(s);
  const auto code = p.Wait(30000);
  EXPECT_EQ(code, 0) << "stdout:\n" << p.Out << "stderr:\n" << p.Err;
  EXPECT_NE(p.Out.find("calibrated: {\"result\":\"accepted\""), std::string::npos) << p.Out;
  // Nothing of its session is left: the simulator went with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const pid_t session = p.Id();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, sid = 0;
    rest >> state >> ppid >> pgrp >> sid;
    EXPECT_NE(sid, session) << "left running: " << text;
  }
}

}  // namespace
