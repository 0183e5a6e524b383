// vestrel-cli when the line goes from under it: watch and calibrate wait up to --reconnect for
// the port to come back, against the real simulator killed and started again at its link, and
// against a device the test plays, whose run goes on counting while its line is down.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "CliRun.h"
#include "Clock.h"
#include "Commands.h"
#include "Pty.h"
#include "SimChild.h"
#include "TempDir.h"
#include "Wire.h"

namespace {

namespace fs = std::filesystem;

// The simulator at a link, as a script names a port that comes and goes.
struct TLinkedSim {
  explicit TLinkedSim(const std::string& link) : Link(link) { Start(); }
  void Start() {
    Child = std::make_unique<TSimChild>(std::vector<std::string>{"--link", Link, "--speed", "360"});
    if (Child->PortLine().empty()) throw std::runtime_error("vestrel-sim did not start");
  }
  // Pulled out: the simulator vanishes without tidying up, and its link goes as udev's links to
  // an adapter go (left dangling, it could come to name another test's pseudo-terminal).
  void Pull() {
    Child->Kill();
    fs::remove(Link);
  }
  std::string Link;
  std::unique_ptr<TSimChild> Child;
};

struct TLossCase {
  const char* Name;
  std::vector<std::string> Args;  // after --port LINK
  bool Returns;                   // the simulator is started again at the link
  std::optional<int> Code;
  int Signal;
  std::vector<const char*> Err;  // what standard error must say
  std::vector<const char*> NotErr;
};

TEST(CliReconnect, AcrossALossShorterAndLongerThanReconnect) {
  const TLossCase cases[] = {
      {"watch, back in time",
       {"--json", "watch", "--count", "4", "--reconnect", "30"},
       true,
       0,
       0,
       {"was lost", "waiting up to 30 s", "is back"},
       {}},
      {"watch, never back",
       {"--json", "watch", "--reconnect", "1"},
       false,
       3,
       0,
       {"was lost", "did not come back within 1 s"},
       {"in its run"}},
      {"watch, at once", {"--json", "watch", "--reconnect", "0"}, true, 3, 0, {}, {"was lost"}},
      // A new simulator is in no run: the run is seen to have ended on the device.
      {"calibrate, back in time",
       {"--json", "--progress", "calibrate", "100", "--finish-after-seconds", "60", "--reconnect",
        "30"},
       true,
       1,
       0,
       {"was lost", "is back", "the run ended on the device"},
       {}},
      {"calibrate, never back",
       {"--json", "--progress", "calibrate", "100", "--finish-after-seconds", "60", "--reconnect",
        "1"},
       false,
       3,
       0,
       {"did not come back within 1 s", "may still be in its run", "vestrel-cli cancel"},
       {}},
      {"calibrate, at once",
       {"--json", "--progress", "calibrate", "100", "--finish-after-seconds", "60", "--reconnect",
        "0"},
       true,
       3,
       0,
       {"may still be in its run", "vestrel-cli cancel"},
       {"was lost"}},
  };
  for (const TLossCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTempDir dir;
    TLinkedSim sim(dir / "port");
    TProcess::TSpawn s;
    s.Argv = With({VESTREL_CLI_PATH, "--port", sim.Link}, c.Args);
    TProcess p(s);
    ASSERT_TRUE(p.WaitFor("{", 10000)) << p.Err;  // a first status or progress: the link works
    sim.Pull();
    if (c.Returns) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      sim.Start();
    }
    const auto code = p.Wait(30000);
    SCOPED_TRACE("stdout:\n" + p.Out + "stderr:\n" + p.Err);
    EXPECT_EQ(code, c.Code);
    for (const char* text : c.Err) EXPECT_NE(p.Err.find(text), std::string::npos) << text;
    for (const char* text : c.NotErr) EXPECT_EQ(p.Err.find(text), std::string::npos) << text;
    if (code == 3) {  // the failure's record says what it was
      const std::string last = p.Out.substr(p.Out.rfind('{'));
      const auto record = nlohmann::json::parse(last, nullptr, false);
      ASSERT_TRUE(record.is_object()) << last;
      EXPECT_EQ(record["reason"], "gone");
    }
  }
}

// Another program's terminal, opened once the simulator's has gone and given its number up: each
// new terminal takes the lowest number free, so terminals are opened until one has it; nothing
// when another program takes it first.
std::unique_ptr<TPty> StrangerAt(const std::string& path) {
  const auto number = [](const std::string& pts) {
    return std::stoi(pts.substr(pts.rfind('/') + 1));
  };
  std::vector<std::unique_ptr<TPty>> held;  // the lower numbers free now, out of the way
  for (const int64_t until = NowMs() + 5000; NowMs() < until && held.size() < 100;) {
    auto pty = std::make_unique<TPty>();
    const int got = number(pty->Path()), wanted = number(path);
    if (got == wanted) return pty;
    if (got < wanted) {
      held.push_back(std::move(pty));
    } else {  // not free yet: the program that had the simulator's port still holds it
      pty.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return nullptr;
}

// The simulator's pseudo-terminal dies and its number goes to another program's terminal: named
// by the number, the port is not waited for at all; named by a link that nobody has made anew,
// it is not tried again. Either way nothing reaches the stranger's terminal.
TEST(CliReconnect, AReusedPseudoTerminalNumberIsNotOpened) {
  const struct {
    const char* Name;
    bool ByLink;
    const char* ReconnectS;
    std::vector<const char*> Err;
  } cases[] = {
      {"the terminal's number",
       false,
       "30",
       {"was not waited for: a pseudo-terminal never comes back under its number"}},
      {"a link nobody remade", true, "2", {"waiting up to 2 s", "did not come back within 2 s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Another program may take the number first: the case is tried again then.
    bool tried = false;
    for (int attempt = 0; attempt < 3 && !tried; ++attempt) {
      const TTempDir dir;
      const std::string link = dir / "port";
      std::vector<std::string> simArgs;
      if (c.ByLink) simArgs = {"--link", link};
      TSimChild sim(simArgs);
      const std::string announced = sim.PortLine();
      ASSERT_FALSE(announced.empty());
      const std::string terminal = c.ByLink ? fs::read_symlink(link).string() : announced;
      TProcess::TSpawn s;
      s.Argv = {VESTREL_CLI_PATH, "--port",    c.ByLink ? link : terminal, "--json", "watch",
                "--reconnect",    c.ReconnectS};
      TProcess p(s);
      ASSERT_TRUE(p.WaitFor("{", 10000)) << p.Err;
      sim.Kill();  // its link, if any, is left behind, leading to the number
      const std::unique_ptr<TPty> stranger = StrangerAt(terminal);
      if (!stranger) continue;
      tried = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      const auto code = p.Wait(20000);
      SCOPED_TRACE("stdout:\n" + p.Out + "stderr:\n" + p.Err);
      EXPECT_EQ(code, 3);
      for (const char* text : c.Err) EXPECT_NE(p.Err.find(text), std::string::npos) << text;
      if (!c.ByLink) {
        EXPECT_EQ(p.Err.find("waiting up to"), std::string::npos);
      }
      const TBytes written = stranger->ReadAvailable();
      EXPECT_TRUE(written.empty()) << written.size() << " bytes written into " << terminal;
    }
    EXPECT_TRUE(tried) << "other programs kept taking the terminal's number";
  }
}

// A device the test plays on a pseudo-terminal at a link; its run counts 100 pulses a second
// whatever its line does, as a sensor powered apart from its USB adapter does.
class TPlayedSensor {
 public:
  explicit TPlayedSensor(std::string link) : Link(std::move(link)) { Plug(); }
  ~TPlayedSensor() { Unplug(); }

  void Plug() {
    Line = std::make_unique<TPty>();
    fs::remove(Link);
    fs::create_symlink(Line->Path(), Link);
    Stop = false;
    Thread = std::thread([this] { Serve(); });
  }
  // The adapter pulled out: both ends of the line closed, the port under test hung up.
  void Unplug() {
    if (!Line) return;
    Stop = true;
    Thread.join();
    Line.reset();
    fs::remove(Link);
  }
  bool InRun() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Running;
  }

 private:
  void Serve() {
    TFrameReader requests(Line->Master());
    while (!Stop) {
      const auto r = requests.ReadFrame(100);
      if (!r || r->Payload.empty()) continue;
      std::lock_guard<std::mutex> lock(Mutex);
      const uint16_t pulses = Running ? uint16_t((NowMs() - Since) / 10) : 0;
      switch (r->Payload[0]) {
        case SubStartManual:
          Running = true;
          Since = NowMs();
          Metres = uint16_t(r->Payload[1] << 8 | r->Payload[2]);
          Line->Write(Frame(RspAccepted));
          break;
        case SubStatus:
          Line->Write(StatusFrame(
              TSensorStatus{1, uint8_t(Figure != 0), Figure, Running, pulses, Metres, 72}));
          break;
        case SubFinish:
          if (!Running || pulses == 0) {
            Line->Write(Frame(RspRefused));
            break;
          }
          Figure = uint16_t(pulses * 1000 / Metres);
          Running = false;
          Line->Write(Frame(RspAccepted));
          break;
        case SubStop:
          Line->Write(Frame(Running ? RspAccepted : RspRefused));
          Running = false;
          break;
        default:
          break;
      }
    }
  }

  std::string Link;
  std::unique_ptr<TPty> Line;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::mutex Mutex;
  bool Running = false;
  int64_t Since = 0;
  uint16_t Metres = 0, Figure = 0;
};

// The run the device kept counting while its line was down is polled on and finished.
TEST(CliReconnect, CalibrateGoesOnWithTheRunTheDeviceKept) {
  const TTempDir dir;
  TPlayedSensor sensor(dir / "port");
  TProcess::TSpawn s;
  s.Argv = {
      VESTREL_CLI_PATH,        "--port", dir / "port",  "--json", "--progress", "calibrate", "100",
      "--finish-after-pulses", "400",    "--reconnect", "30"};
  TProcess p(s);
  ASSERT_TRUE(p.WaitFor(R"({"event":"progress")", 10000)) << p.Err;
  sensor.Unplug();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  sensor.Plug();
  const auto code = p.Wait(30000);
  SCOPED_TRACE("stdout:\n" + p.Out + "stderr:\n" + p.Err);
  EXPECT_EQ(code, 0);
  EXPECT_NE(p.Err.find("was lost"), std::string::npos);
  EXPECT_NE(p.Err.find("is back"), std::string::npos);
  const std::string last = p.Out.substr(p.Out.rfind('{'));
  const auto result = nlohmann::json::parse(last, nullptr, false);
  ASSERT_TRUE(result.is_object()) << last;
  EXPECT_EQ(result["result"], "accepted");
  EXPECT_GE(result["pulses"].get<int>(), 400);
  EXPECT_FALSE(sensor.InRun());
}

}  // namespace
