// What vestrel-cli says of itself and of the line: the help of each command within 80 columns,
// asked either way; the version; the window's own --help without a display; the --trace lines
// against the simulator and its faults; the completion after --port; the README's worked
// examples, run as they stand there, and the programs its first steps build.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CliRun.h"
#include "Process.h"
#include "TempDir.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line at most 80 columns wide, in characters (the help has no tab).
void ExpectWithin80(const std::string& text) {
  for (const std::string& line : Lines(text)) {
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    EXPECT_LE(line.size(), 80u) << line;
  }
}

// ---- help -----------------------------------------------------------------------------------

TEST(CliConventions, EveryHelpWithin80ColumnsAskedEitherWay) {
  const TRun all = Cli({"--help"});
  EXPECT_EQ(all.Code, 0);
  ExpectWithin80(all.Out);
  EXPECT_EQ(Cli({"help"}).Out, all.Out);

  const std::vector<std::vector<std::string>> commands = {{"ports"},
                                                          {"status"},
                                                          {"watch"},
                                                          {"force"},
                                                          {"start"},
                                                          {"cancel"},
                                                          {"finish"},
                                                          {"calibrate"},
                                                          {"records"},
                                                          {"records", "certificate"},
                                                          {"records", "amend"},
                                                          {"help"}};
  for (const auto& command : commands) {
    const TRun own = Cli(With(command, {"--help"}));
    SCOPED_TRACE(Show(own));
    EXPECT_EQ(own.Code, 0);
    ExpectWithin80(own.Out);
    // Its usage and its own options, the options every command takes, and a pointer to the
    // program's help for what all commands share, which it does not repeat.
    std::string usage = "Usage: vestrel-cli";
    for (const std::string& word : command) usage += " " + word;
    EXPECT_NE(own.Out.find(usage), std::string::npos);
    EXPECT_NE(own.Out.find("Global options"), std::string::npos);
    EXPECT_NE(own.Out.find("--port NAME"), std::string::npos);
    EXPECT_NE(own.Out.find("Run 'vestrel-cli --help'"), std::string::npos);
    EXPECT_EQ(own.Out.find("Exit status:"), std::string::npos);
    EXPECT_EQ(own.Out.find("calibration_pulses"), std::string::npos);
    const TRun asked = Cli(With({"help"}, command));
    EXPECT_EQ(asked.Code, 0);
    EXPECT_EQ(asked.Out, own.Out);
  }
  EXPECT_NE(Cli({"calibrate", "--help"}).Out.find("--finish-after-pulses N"), std::string::npos);
  EXPECT_NE(Cli({"records", "amend", "--help"}).Out.find("--reason TEXT"), std::string::npos);

  const TRun unknown = Cli({"--json", "help", "flash"});
  EXPECT_EQ(unknown.Code, 64);
  EXPECT_NE(unknown.Err.find("no such command: 'flash'"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(unknown.Out)["exit"], 64);
}

TEST(CliConventions, ShortVersionFlag) {
  for (const char* flag : {"-V", "--version"}) {
    const TRun r = Cli({flag});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, "vestrel-cli " VESTREL_VERSION "\n") << flag;
  }
}

// The window answers --help and --version before Qt looks for a display; any other argument
// still opens the window, which without a display cannot start.
TEST(CliConventions, WindowHelpAndVersionWithoutADisplay) {
  const struct {
    std::vector<std::string> Args;
    std::string Start;
  } cases[] = {
      {{"--help"}, "Usage: vestrel"},
      {{"-h"}, "Usage: vestrel"},
      {{"--version"}, "vestrel " VESTREL_VERSION "\n"},
      {{"-V"}, "vestrel " VESTREL_VERSION "\n"},
      {{"--unheard-of", "--version"}, "vestrel " VESTREL_VERSION "\n"},
  };
  for (const auto& c : cases) {
    TProcess::TSpawn s;
    s.Argv = {VESTREL_APP_PATH};
    s.Argv.insert(s.Argv.end(), c.Args.begin(), c.Args.end());
    s.Unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    TProcess p(s);
    EXPECT_EQ(p.Wait(20000), 0) << p.Err;
    EXPECT_EQ(p.Out.substr(0, c.Start.size()), c.Start) << c.Args.front();
    ExpectWithin80(p.Out);
  }
}

// ---- --trace --------------------------------------------------------------------------------

// A line of the trace: the time of day to the millisecond, the direction, the bytes, what.
const std::regex TraceForm(R"(\d\d:\d\d:\d\d\.\d{3} (-> |<- |   )[^\n]*)");

std::vector<std::string> TraceLines(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(err))
    if (std::regex_match(line, TraceForm)) lines.push_back(line.substr(13));
  return lines;
}

TEST(CliConventions, TraceShowsEveryFrameOnTheLine) {
  const struct {
    const char* Name;
    std::vector<std::string> Sim;
    std::vector<std::string> Args;
    int Code;
    std::vector<std::string> Frames;  // after the time; regular expressions
  } cases[] = {
      {"a status exchange",
       {},
       {"status"},
       0,
       {"-> CE 05 F4 04 74 71 EC  \\| status request",
        "<- CE 12 40 04 00 00 01 00 00 00 00 00 00 00 00 00 00 [0-9A-F ]+ EC  \\| status: "
        "odometer yes, calibrated no at 0 pulses/km, run no, 0 pulses, 0 m, limit 0 s"}},
      {"a refusal",
       {"--refuse-all"},
       {"--no-record", "force", "1000"},
       1,
       {"-> CE 07 F4 05 03 E8 [0-9A-F]{2} [0-9A-F]{2} EC  \\| forced configuration at 1000 "
        "pulses/km",
        "<- CE 04 95 1F D8 EC  \\| refused"}},
      // Every reply has one bit flipped; the seed puts it in the record, so the checksum fails.
      {"a bad checksum",
       {"--corrupt", "1", "--seed", "3"},
       {"--timeout", "0.3", "status"},
       2,
       {"-> CE 05 F4 04 74 71 EC  \\| status request",
        "<- CE 12 [0-9A-F ]+ EC  \\| bad checksum: ignored"}},
      {"bytes skipped before a reply",
       {"--noise", "1"},
       {"status"},
       0,
       {"-> CE 05 F4 04 74 71 EC  \\| status request",
        "<- [0-9A-F ]+  \\| \\d+ bytes? skipped: no frame",
        "<- CE 12 40 [0-9A-F ]+ EC  \\| status: odometer yes.*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSim sim(c.Sim);
    for (const char* flag : {"-v", "--trace"}) {
      const TRun r = Cli(With({flag, "--port", sim.Port}, c.Args));
      SCOPED_TRACE(Show(r));
      EXPECT_EQ(r.Code, c.Code);
      const std::vector<std::string> lines = TraceLines(r.Err);
      ASSERT_GE(lines.size(), c.Frames.size() + 1);
      // First which program, on which port; then the frames as they went.
      EXPECT_EQ(lines[0].find("   vestrel-cli " VESTREL_VERSION " on " + sim.Port), 0u);
      for (size_t i = 0; i < c.Frames.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex(c.Frames[i]))) << lines[i + 1];
      // The results are where they always are: the trace is on standard error alone.
      EXPECT_EQ(r.Out.find("->"), std::string::npos);
    }
  }
}

TEST(CliConventions, NoTraceWithoutTheFlag) {
  TSim sim({});
  const TRun r = Cli({"--port", sim.Port, "status"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Err, "");
}

// ---- completion -----------------------------------------------------------------------------

// After --port a file name completes too: a link beside the script, a /dev/serial/by-id/ path.
// A file of the current folder comes with its ./, without which the program would open it under
// /dev.
TEST(CliConventions, CompletionOffersFilesAfterPort) {
  const TTempDir dir;
  std::filesystem::create_directories(dir.Path / "serial" / "by-id");
  std::ofstream(dir / "ttyVS0");
  std::ofstream(dir / "s1");
  std::ofstream(dir.Path / "serial" / "by-id" / "usb-FTDI_A50285BI-if00-port0");
  const struct {
    std::string Word;
    std::string Offered;
  } cases[] = {
      {"./tty", "./ttyVS0\n"},
      {"ttyV", "./ttyVS0\n"},
      {"s1", "./s1\n"},
      {"s", "./s1\nserial\n"},
      {"ser", "serial\n"},
      {dir.Path.string() + "/serial/by-id/usb",
       dir.Path.string() + "/serial/by-id/usb-FTDI_A50285BI-if00-port0\n"},
      {"au", "auto\n"},
  };
  for (const auto& c : cases) {
    TProcess::TSpawn s;
    s.Argv = {"/bin/bash",
              "-c",
              "cd \"$1\" && source \"$0\"; COMP_WORDS=(\"$2\" --port \"$3\"); COMP_CWORD=2; "
              "_vestrel_cli; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort",
              VESTREL_COMPLETION,
              dir.Path.string(),
              VESTREL_CLI_PATH,
              c.Word};
    TProcess p(s);
    EXPECT_EQ(p.Wait(10000), 0) << p.Err;
    EXPECT_EQ(p.Out, c.Offered) << c.Word;
  }
}

// ---- the README's worked examples -----------------------------------------------------------

// Each ```bash block of the README, in a folder of its own holding sensors.txt: three
// simulated sensors and one port that does not exist, so that a failure goes through the
// example as well.
std::vector<std::string> ReadmeBashBlocks() {
  std::ifstream readme(VESTREL_README);
  std::vector<std::string> blocks;
  bool in = false;
  for (std::string line; std::getline(readme, line);) {
    if (!in && line == "```bash") {
      blocks.emplace_back();
      in = true;
    } else if (in && line == "```") {
      in = false;
    } else if (in) {
      blocks.back() += line + "\n";
    }
  }
  return blocks;
}

TEST(CliConventions, ReadmeBatchExamplesRunAgainstTheSimulator) {
  const std::vector<std::string> blocks = ReadmeBashBlocks();
  size_t batches = 0;
  for (const std::string& block : blocks) {
    if (block.find("sensors.txt") == std::string::npos) continue;
    ++batches;
    SCOPED_TRACE(block);
    // 3600 km/h at 1000 pulses a km: the 480 pulses of the examples in half a second.
    TSim a({"--speed", "3600"}), b({"--speed", "3600"}), c({"--speed", "3600"});
    const std::vector<std::string> good = {a.Port, b.Port, c.Port};
    const std::string missing = "/nonexistent/ttyVS9";
    const TTempDir dir;
    std::ofstream(dir / "sensors.txt") << a.Port << " 500\n"
                                       << b.Port << " 500\n"
                                       << missing << " 500\n"
                                       << c.Port << " 500\n";
    TProcess::TSpawn s;
    s.Argv = {"/bin/bash", "-c", "cd \"$0\" && eval \"$1\"", dir.Path.string(), block};
    s.Env = {"PATH=" + std::filesystem::path(VESTREL_CLI_PATH).parent_path().string() + ":" +
                 getenv("PATH"),
             "VESTREL_NO_RECORD=1"};
    s.Unset = {"VESTREL_PORT"};
    TProcess p(s);
    EXPECT_EQ(p.Wait(60000), 0) << p.Err;
    SCOPED_TRACE("stdout:\n" + p.Out + "stderr:\n" + p.Err);

    // Whatever file the example gathers its results in holds each sensor's, the missing one's
    // as an error record.
    std::vector<nlohmann::json> results;
    if (std::ifstream all(dir / "results.json"); all) {
      for (const auto& r : nlohmann::json::parse(all)) results.push_back(r);
    } else {
      std::ifstream lines(dir / "results.jsonl");
      for (std::string line; std::getline(lines, line);)
        results.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) {
      if (r["port"] == missing) {
        EXPECT_EQ(r["result"], "error");
        EXPECT_EQ(r["exit"], 3);
      } else {
        EXPECT_EQ(r["result"], "accepted") << r;
        EXPECT_GE(r["pulses"].get<int>(), 480);
      }
    }
    // And it says which one failed.
    EXPECT_NE((p.Out + p.Err).find(missing), std::string::npos);
    for (const std::string& port : good)
      EXPECT_EQ(p.Err.find(port + ":"), std::string::npos) << port;
  }
  EXPECT_EQ(batches, 2u) << "the README's while-read and parallel examples";
}

// The README's first steps are `make run`, then vestrel-cli from a script: the one build that
// `make run` does (its dry run, which builds and installs nothing) makes all three programs.
TEST(CliConventions, MakeRunBuildsEveryProgramTheReadmeUses) {
  const TTempDir dir;
  TProcess::TSpawn s;
  s.Argv = {"make",
            "-n",
            "--no-print-directory",
            "-C",
            std::filesystem::path(VESTREL_README).parent_path().string(),
            "run",
            "BUILD=" + (dir.Path / "build").string()};
  TProcess p(s);
  ASSERT_EQ(p.Wait(20000), 0) << p.Err;
  std::smatch build;
  ASSERT_TRUE(std::regex_search(p.Out, build, std::regex(R"(cmake --build .* --target ([^\n]*))")))
      << p.Out;
  const std::string targets = " " + build[1].str() + " ";
  for (const char* program : {"vestrel", "vestrel-sim", "vestrel-cli"})
    EXPECT_NE(targets.find(std::string(" ") + program + " "), std::string::npos)
        << program << " is not among the targets:" << targets;
}

}  // namespace
