// vestrel-sim as a program: its faults, its port and link, signals, hang-up, options and trace.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "CommPort.h"
#include "Process.h"
#include "Pty.h"
#include "SimChild.h"
#include "SimRequests.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// The status expected with default options and no run: configured as odometer, not calibrated,
// every other field zero. Tests compare whole reply frames with it byte for byte, so it must
// follow the simulator's defaults.
const TSensorStatus FreshStatus{1, 0, 0, 0, 0, 0, 0};

bool Exists(const std::string& path) {
  // lstat looks at the link itself. Once the simulator has exited, a link it left behind would
  // dangle, and stat, which follows links, would report it as gone.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string LinkTarget(const std::string& path) {
  // The error_code overload does not throw: a missing path or one that is no link gives an empty
  // string, so a failed comparison shows up as a normal test failure.
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// XOR leaves a 1 wherever two bytes differ and popcount adds those up: 0x86 against 0x84 leaves
// 0x02, one bit. Only the common length is compared, so callers must check that the sizes match
// first.
int BitsDiffering(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int bits = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    bits += std::popcount(unsigned(a[i] ^ b[i]));
  return bits;
}

std::string ReadFile(const std::string& path) {
  // A directory or a missing path reads as an empty string. LinkReplacesOnlyAStaleLinkToAPty
  // counts on this, as it calls here for whatever was not a link.
  if (!fs::is_regular_file(path)) return "";
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- faults -------------------------------------------------------------------------------

TEST(SimFaults, DropOneSendsNoReplyAtAll) {
  TSimChild sim({"--drop", "1"});
  TTestPort line(sim.PortLine());
  line.Send(StatusRequest());
  // The two payload bytes are the distance, high byte first: 0x01F4 is 500 m. Undisturbed, this
  // would be accepted, so silence after it can only come from the drop.
  line.Send(Request({SubStartManual, 0x01, 0xF4}));
  EXPECT_TRUE(line.ReadRaw(1, 300).empty());
}

TEST(SimFaults, CorruptOneFlipsExactlyOneBitOfEveryReply) {
  TSimChild sim({"--corrupt", "1", "--speed", "0", "--seed", "3"});
  TTestPort line(sim.PortLine());
  const std::vector<uint8_t> good = StatusFrame(FreshStatus);
  for (int i = 0; i < 5; ++i) {
    line.Send(StatusRequest());
    // Read raw, since a reply with a flipped bit cannot be expected to pass as a valid frame. The
    // size is asserted before counting because BitsDiffering ignores surplus bytes.
    const std::vector<uint8_t> got = line.ReadRaw(good.size(), 2000);
    ASSERT_EQ(got.size(), good.size());
    EXPECT_EQ(BitsDiffering(got, good), 1);
  }
}

TEST(SimFaults, NoiseComesBeforeRepliesAndNeverHoldsAStartByte) {
  TSimChild sim({"--noise", "1", "--speed", "0", "--seed", "5"});
  TTestPort line(sim.PortLine());
  const std::vector<uint8_t> good = StatusFrame(FreshStatus);
  for (int i = 0; i < 5; ++i) {
    line.Send(StatusRequest());
    std::vector<uint8_t> got;
    // The length of the noise is not known, so bytes are taken one at a time until the tail equals
    // the expected reply. The size test must come before std::equal, which would otherwise run
    // past the start of a shorter buffer. With a 20-byte reply the loop gives up at 28 bytes,
    // which leaves room for 8 of noise.
    while (got.size() < good.size() + 8 &&
           !(got.size() >= good.size() && std::equal(good.rbegin(), good.rend(), got.rbegin()))) {
      const auto more = line.ReadRaw(1, 2000);
      ASSERT_FALSE(more.empty()) << "the reply did not arrive whole";
      got.push_back(more[0]);
    }
    // The loop also ends when its byte limit is reached, so the match has to be checked again
    // before the surplus is taken for noise.
    ASSERT_TRUE(std::equal(good.rbegin(), good.rend(), got.rbegin())) << "reply intact after noise";
    const size_t noise = got.size() - good.size();
    EXPECT_GE(noise, 1u);
    // A start byte among the noise could make a receiver begin a frame there and swallow the first
    // bytes of the real reply.
    EXPECT_EQ(std::count(got.begin(), got.begin() + long(noise), FrameStart), 0);
  }
  line.Send(StatusRequest());
  const auto reply = line.ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Cmd, RspStatus) << "a receiver hunting for a frame skips the noise";
}

TEST(SimFaults, SplitWritesRepliesAByteAtATime) {
  TSimChild sim({"--split", "--speed", "0"});
  TTestPort line(sim.PortLine());
  const int64_t sent = NowMs();
  line.Send(StatusRequest());
  std::vector<int64_t> arrivals;
  const auto got = line.ReadRaw(20, 3000, &arrivals);
  EXPECT_EQ(got, StatusFrame(FreshStatus));
  // Bytes written separately may still be picked up together when the reader is scheduled late, so
  // five arrivals are enough; asking for twenty would fail on a busy machine.
  EXPECT_GE(arrivals.size(), 5u) << "arrived in a few large pieces";
  // Twenty bytes have 19 gaps between them, 38 ms in all, and 1 ms of slack leaves 37. Only a
  // lower bound is tested, as load can make the reply later but not earlier.
  EXPECT_GE(arrivals.back() - sent, 19 * 2 - 1) << "19 gaps of 2 ms";
}

TEST(SimFaults, ReplyDelayHoldsEachReplyBack) {
  TSimChild sim({"--reply-delay", "150"});
  TTestPort line(sim.PortLine());
  const int64_t sent = NowMs();
  line.Send(StatusRequest());
  ASSERT_TRUE(line.ReadFrame());
  EXPECT_GE(NowMs() - sent, 150);
}

TEST(SimFaults, WireSpeedPacesOutputAsA115200Line) {
  TSimChild sim({"--wire-speed", "--speed", "0"});
  TTestPort line(sim.PortLine());
  std::vector<uint8_t> twelve;
  // Twelve requests go out in one write so that their replies queue up back to back. The elapsed
  // time then depends on the pacing of the output and not on round trips.
  for (int i = 0; i < 12; ++i) {
    const auto r = StatusRequest();
    twelve.insert(twelve.end(), r.begin(), r.end());
  }
  const int64_t sent = NowMs();
  line.Send(twelve);
  const auto got = line.ReadRaw(12 * 20, 3000);
  ASSERT_EQ(got.size(), 12u * 20);
  // 240 bytes of ten bits at 115200 bit/s take 20.8 ms; the integer division gives 20 and the
  // slack lowers the bound to 19.
  EXPECT_GE(NowMs() - sent, 240 * 10 * 1000 / 115200 - 1) << "240 bytes of ten bit times";
}

TEST(SimFaults, SameSeedRepeatsTheSameFaults) {
  auto run = [](const char* seed) {
    TSimChild sim(
        {"--seed", seed, "--speed", "0", "--noise", "0.5", "--corrupt", "0.5", "--drop", "0.3"});
    TTestPort line(sim.PortLine());
    std::vector<uint8_t> requests;
    for (int i = 0; i < 10; ++i) {
      const auto r = StatusRequest();
      requests.insert(requests.end(), r.begin(), r.end());
    }
    line.Send(requests);
    // Far more bytes are asked for than ten replies can hold, so the read ends by its timeout and
    // returns all that came, whatever was dropped or added.
    return line.ReadRaw(100'000, 200);
  };
  const auto first = run("42");
  // Two empty outputs would compare equal, so the repeat check below means something only if the
  // first run produced bytes.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(run("42"), first);
  EXPECT_NE(run("43"), first);
}

// ---- the port and its life ----------------------------------------------------------------

// The window opens and closes the port again and again, through the link library's port.
TEST(SimPort, ServesClientAfterClientOnTheSamePort) {
  TTempDir dir;
  const std::string link = dir / "port";
  TSimChild sim({"--link", link, "--speed", "0"});
  ASSERT_FALSE(sim.PortLine().empty());
  TCommPort port;
  port.SetPortName(link);
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    port.Open();
    const auto req = StatusRequest();
    port.Write(req.data(), uint32_t(req.size()));
    TFrameReceiver rx;
    TRxFrame frame;
    bool got = false;
    // The receiver is fed by polling: each RxTick takes what the port has and reports whether a
    // whole frame is ready. The deadline of 3 s keeps a missing reply from hanging the test.
    for (const int64_t deadline = NowMs() + 3000; !got && NowMs() < deadline;) {
      got = RxTick(rx, port, frame);
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Closed before the assertion, so the port is released even when no reply came.
    port.Close();
    ASSERT_TRUE(got);
    EXPECT_EQ(frame.Result, RspStatus);
    EXPECT_EQ(frame.Length, StatusRecordSize);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nobody connected meanwhile
  }
  EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
}

// As on a real port, what arrives while nobody has the port open is lost, and the last close
// clears exclusive mode; a stale reply read by the next session would settle its requests.
TEST(SimPort, NextClientGetsNothingTheLastOneLeftBehind) {
  TTempDir dir;
  const std::string link = dir / "port";
  TSimChild sim({"--link", link, "--speed", "0", "--reply-delay", "60"});
  ASSERT_FALSE(sim.PortLine().empty());
  {
    TTestPort gone(link);
    gone.Send(StatusRequest());  // its reply is still on its way when it closes
  }
  {
    TTestPort unread(link);
    ASSERT_EQ(ioctl(unread.Fd, TIOCEXCL), 0);  // and it never clears it, as after a crash
    unread.Send(StatusRequest());
    // The reply is due 60 ms after the request, so after 150 ms it is waiting unread in the
    // terminal when this client closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // reply written, not read
  }
  // Gives the simulator time to notice the close and clear what was left before the next client
  // opens the port.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TTestPort next(link);
  // Starts at -1 so that a value the ioctl did not write cannot pass for "not exclusive".
  int exclusive = -1;
  ASSERT_EQ(ioctl(next.Fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  // Deliberately not a status request: both earlier clients asked for status, so a stale reply
  // would arrive as RspStatus and be told apart from RspAccepted.
  next.Send(Request({SubStartManual, 0x01, 0xF4}));
  const auto reply = next.ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Cmd, RspAccepted) << "the first reply read is the answer to its own request";
  EXPECT_TRUE(next.ReadRaw(1, 100).empty());
}

TEST(SimPort, ExistingDeviceWithPort) {
  // The test holds the far end, as the tool would across a null-modem cable.
  TPty cable(TPtyLine::AsDriverMakesIt);
  TSimChild sim({"--port", cable.Path(), "--speed", "0"});
  EXPECT_EQ(sim.PortLine(), cable.Path());
  TTestPort far(cable.ReleaseMaster());
  far.Send(StatusRequest());
  const auto reply = far.ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Cmd, RspStatus);

  // Started while the first simulator still holds the device. Exit code 1 stands for a port that
  // cannot be served; bad options give 2.
  TSimChild second({"--port", cable.Path()});
  EXPECT_EQ(second.Wait(), 1) << "a device held by a simulator is not shared";
  EXPECT_NE(second.Stderr().find("in use"), std::string::npos) << second.Stderr();
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimPort, HangupAfterClosesThePortAsAnUnpluggedAdapter) {
  TTempDir dir;
  const std::string link = dir / "port";
  TSimChild sim({"--link", link, "--hangup-after", "0.2"});
  ASSERT_FALSE(sim.PortLine().empty());
  TTestPort line(link);
  line.Send(StatusRequest());
  ASSERT_TRUE(line.ReadFrame()) << "working until the hang-up";

  pollfd p{line.Fd, POLLIN, 0};
  // POLLHUP is reported whether or not it is asked for, so requesting POLLIN is enough to wake on
  // the hang-up. The earlier reply has been read already and cannot wake the poll.
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  uint8_t b;
  // A terminal that has hung up may report end of file (0) or an error (-1); both count as closed.
  EXPECT_LE(read(line.Fd, &b, 1), 0);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_FALSE(Exists(link));
}

// The sensor is powered by the vehicle: a pulled cable loses the line, never the run.
TEST(SimPort, APulledCableHangsUpAndComesBackWithTheRunKept) {
  TTempDir dir;
  const std::string link = dir / "port";
  TSimChild sim({"--link", link, "--speed", "360"});
  ASSERT_FALSE(sim.PortLine().empty());
  {
    TTestPort line(link);
    line.Send(Request({SubStartManual, 0x00, 0x64}));
    const auto started = line.ReadFrame();
    ASSERT_TRUE(started);
    ASSERT_EQ(started->Cmd, RspAccepted);

    sim.PullCable();
    pollfd p{line.Fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    EXPECT_FALSE(Exists(link));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string port = sim.PlugCableBack();
  ASSERT_FALSE(port.empty());
  EXPECT_EQ(LinkTarget(link), port);

  TTestPort again(link);
  again.Send(StatusRequest());
  const auto reply = again.ReadFrame();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->Cmd, RspStatus);
  TSensorStatus s;
  ASSERT_TRUE(DecodeStatus(reply->Payload.data(), reply->Payload.size(), s));
  EXPECT_TRUE(IsYes(s.InManualCalibration));
  EXPECT_EQ(s.MetersToTravel, 100);
  EXPECT_GT(s.CurrentPulses, 0) << "the run went on counting while the cable was out";
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(Exists(link));
}

TEST(SimPort, StopSignalsRemoveTheLinkAndExitZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    TTempDir dir;
    const std::string link = dir / "port";
    TSimChild sim({"--link", link});
    const std::string port = sim.PortLine();
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(LinkTarget(link), port);
    EXPECT_EQ(sim.Stop(sig), 0);
    EXPECT_FALSE(Exists(link));
  }
}

TEST(SimPort, LinkSomeoneElseMadeMeanwhileIsLeftOnExit) {
  TTempDir dir;
  const std::string link = dir / "port";
  TSimChild sim({"--link", link});
  ASSERT_FALSE(sim.PortLine().empty());
  // Swapping the link while the simulator runs means that on exit it must look at where the link
  // points, not merely whether its path exists. The new target does not exist either, so
  // LinkTarget reads the link without following it.
  fs::remove(link);
  fs::create_symlink(dir / "theirs", link);
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(LinkTarget(link), dir / "theirs");
}

// What is at the link's path before the simulator starts, and whether it may go.
struct TLinkCase {
  // More than a label for the trace: the last check of the test compares it with "directory", so
  // renaming that row means changing the check too.
  const char* Name;
  std::function<void(const TTempDir&, const std::string& link, const TPty&)> Prepare;
  bool Replaced;
};

const TLinkCase LinkCases[] = {
    {"nothing", [](auto&, auto&, auto&) {}, true},
    {"stale link to a vanished pty",
     [](auto&, const std::string& link, auto&) { fs::create_symlink("/dev/pts/987654", link); },
     true},
    {"link to a live pty",
     [](auto&, const std::string& link, const TPty& pty) { fs::create_symlink(pty.Path(), link); },
     false},
    {"dangling link to something else",
     [](const TTempDir& d, const std::string& link, auto&) {
       fs::create_symlink(d / "gone", link);
     },
     false},
    {"regular file",
     [](auto&, const std::string& link, auto&) { std::ofstream(link) << "precious"; }, false},
    {"directory", [](auto&, const std::string& link, auto&) { fs::create_directory(link); }, false},
};

TEST(SimPort, LinkReplacesOnlyAStaleLinkToAPty) {
  for (const TLinkCase& c : LinkCases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    TPty live(TPtyLine::AsDriverMakesIt);
    const std::string link = dir / "port";
    c.Prepare(dir, link, live);
    const bool wasLink = fs::is_symlink(link);
    // Chooses by what was there before the start, not by what is there now. If a link had been
    // turned into a file, LinkTarget would return an empty string and the comparison with the
    // earlier content would fail.
    auto content = [&] { return wasLink ? LinkTarget(link) : ReadFile(link); };
    const std::string before = content();

    TSimChild sim({"--link", link});
    const std::string port = sim.PortLine();
    if (c.Replaced) {
      ASSERT_FALSE(port.empty()) << sim.Stderr();
      EXPECT_EQ(LinkTarget(link), port);
      EXPECT_EQ(sim.Stop(), 0);
      EXPECT_FALSE(Exists(link));
    } else {
      EXPECT_EQ(port, "");
      EXPECT_EQ(sim.Wait(), 1);
      EXPECT_NE(sim.Stderr().find(link), std::string::npos) << sim.Stderr();
      EXPECT_EQ(fs::is_symlink(link), wasLink);
      EXPECT_EQ(content(), before);
      // A directory has no content to compare, as ReadFile gives an empty string for it before and
      // after, so its survival is checked by type.
      EXPECT_EQ(fs::is_directory(fs::symlink_status(link)), std::string(c.Name) == "directory");
    }
  }
}

TEST(SimPort, PortThatCannotServeIsReported) {
  // Two ways to fail: the first path cannot be opened at all, the second opens but is not a
  // terminal.
  for (const char* path : {"/nonexistent/ttyX", "/dev/null"}) {
    SCOPED_TRACE(path);
    TSimChild sim({"--port", path});
    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_EQ(sim.Stdout(), "");
    EXPECT_NE(sim.Stderr().find(path), std::string::npos) << sim.Stderr();
  }
}

// ---- command line and trace ---------------------------------------------------------------

TEST(SimOptions, BadOptionsAreNamedAndExitTwo) {
  const struct {
    std::vector<std::string> Args;
    // Text the error message must contain: usually the option, but the offending word itself for
    // "fast" and "stray".
    const char* Named;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--speed"}, "--speed"},
      {{"--speed", "fast"}, "fast"},
      {{"--speed", "-1"}, "--speed"},
      {{"--speed", "0x10"}, "--speed"},
      {{"--seed", "1e3"}, "--seed"},
      {{"--true-ppk", "0"}, "--true-ppk"},
      {{"--drop", "1.5"}, "--drop"},
      {{"--corrupt=abc"}, "--corrupt"},
      {{"--reply-delay", "60001"}, "--reply-delay"},
      {{"--hangup-after", "-2"}, "--hangup-after"},
      {{"--split=yes"}, "--split"},
      {{"--link", "a", "--port", "b"}, "--port"},
      {{"stray"}, "stray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TSimChild sim(c.Args);
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_EQ(sim.Stdout(), "");
    EXPECT_NE(sim.Stderr().find(c.Named), std::string::npos) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("--help"), std::string::npos) << sim.Stderr();
  }
}

TEST(SimOptions, HelpExplainsEveryOption) {
  TSimChild sim({"--help"});
  EXPECT_EQ(sim.Wait(), 0);
  for (const char* option : {"--link", "--port", "--not-odometer", "--refuse-all", "--speed",
                             "--true-ppk", "--reply-delay", "--drop", "--corrupt", "--noise",
                             "--split", "--wire-speed", "--hangup-after", "--seed", "-v", "--help"})
    EXPECT_NE(sim.Stdout().find(option), std::string::npos) << option;
}

TEST(SimOptions, VersionComesFromTheBuild) {
  TSimChild sim({"--version"});
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(sim.Stdout(), std::string("vestrel-sim ") + VESTREL_VERSION + "\n");
}

// Numbers are decimal whatever they start with; the last of an option given twice counts.
TEST(SimOptions, NumbersAreDecimal) {
  // Read as octal, 010 would be 8 and 0100 would be 64; the trace must show 10 and 100. The 100
  // also shows that the second --true-ppk replaced the 5.
  TSimChild sim({"-v", "--speed", "010", "--true-ppk", "5", "--true-ppk", "0100", "--seed=007"});
  ASSERT_NE(sim.PortLine(), "");
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_NE(sim.Stderr().find("vehicle at 10 km/h, 100 pulses/km, seed 7"), std::string::npos)
      << sim.Stderr();
}

// The example at the end of --help, run by bash as it stands there, with its link in a scratch
// directory: killing SIM_PID ends the simulator itself, which removes its link and exits 0.
TEST(SimOptions, HelpExampleRunsAsWritten) {
  TSimChild help({"--help"});
  ASSERT_EQ(help.Wait(), 0);
  const std::string& usage = help.Stdout();
  const size_t from = usage.find("  coproc SIM");
  ASSERT_NE(from, std::string::npos) << usage;
  std::string script;
  // Collects the example up to the first blank line and strips the two-space indent of the help
  // text. The "..." line, where the user's own work would go, becomes a check that the link
  // exists, with 9 as its own exit code.
  for (size_t at = from; at < usage.size();) {
    const size_t end = usage.find('\n', at);
    std::string line = usage.substr(at, end - at);
    if (line.empty()) break;
    line = line.substr(2);
    if (line == "...") line = "[ -e \"$port\" ] || exit 9";
    script += line + "\n";
    at = end + 1;
  }
  TTempDir dir;
  const std::string link = dir / "vestrel-port";
  // Each pass replaces one occurrence, and the loop ends only because the scratch path does not
  // itself contain the text searched for.
  for (size_t at; (at = script.find("/tmp/vestrel-port")) != std::string::npos;)
    script.replace(at, std::string("/tmp/vestrel-port").size(), link);
  ASSERT_NE(script.find("kill \"$SIM_PID\"; wait \"$SIM_PID\""), std::string::npos) << script;

  const std::string simDir = fs::path(VESTREL_SIM_PATH).parent_path().string();
  TProcess::TSpawn spawn;
  // The example's own exit status, unless its link outlived it.
  script += "status=$?\n[ -e " + link + " ] && exit 8\nexit $status\n";
  spawn.Argv = {"/bin/bash", "-c", script};
  // The directory of the simulator under test comes first, so the bare program name in the example
  // finds this build before an installed one.
  spawn.Env = {"PATH=" + simDir + ":" + std::getenv("PATH")};
  TProcess bash(spawn);
  EXPECT_EQ(bash.Wait(10000), 0) << script << bash.Err;
  EXPECT_FALSE(Exists(link));
}

TEST(SimOptions, VerboseTracesFramesBothWaysWithTheirMeaning) {
  TSimChild sim({"-v", "--speed", "0"});
  TTestPort line(sim.PortLine());
  auto bad = StatusRequest();
  // Byte 4 is the first of the two checksum bytes; flipping its top bit turns 0x74 into the F4
  // expected in the trace below.
  bad[4] ^= 0x80;
  line.Send(bad);
  line.Send(Request({SubStartManual, 0x01, 0xF4}));
  // Only the second request is answered, so once this reply is read both requests have been
  // handled and stopping the simulator loses neither trace line.
  ASSERT_TRUE(line.ReadFrame());
  EXPECT_EQ(sim.Stop(), 0);
  const std::string& err = sim.Stderr();
  for (const char* expected :
       {"<- CE 05 F4 04 F4 71 EC  | bad checksum: no reply",
        "<- CE 07 F4 01 01 F4 99 F2 EC  | start a run over 500 m",
        "-> CE 04 86 3D 8A EC  | accepted: run over 500 m, time limit 360 s"})
    EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
}

}  // namespace
