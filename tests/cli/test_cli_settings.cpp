// vestrel-cli and the workshop's settings file, as a script meets them: the files read from
// both places (the computer's under VESTREL_TEST_ROOT, the login's under XDG_CONFIG_HOME) or
// the one VESTREL_CONFIG names, `settings` in both forms, and a broken file, for which nothing
// reaches the device and no record is kept.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "CliRun.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

class CliSettings : public ::testing::Test {
 protected:
  const TTempDir Temp;
  const std::string Root = Temp / "root";
  const std::string Config = Temp / "config";
  const std::string MachineFile = Root + "/etc/vestrel/vestrel.toml";
  const std::string LoginFile = Config + "/vestrel/vestrel.toml";

  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The environment that points both places into the scratch folder.
  std::vector<std::string> Places() const {
    return {"VESTREL_TEST_ROOT=" + Root, "XDG_CONFIG_HOME=" + Config};
  }
  TRun Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
    for (const std::string& e : Places()) env.push_back(e);
    return Cli(args, env, -1, {"VESTREL_CONFIG", "VESTREL_NO_RECORD"});
  }
};

TEST_F(CliSettings, BothPlacesTheLoginsKeysWinEachWithItsFile) {
  Write(MachineFile, R"([workshop]
name = "Oficina Boa Estrada"
responsible = "Joana Silva"
[station]
name = "bancada-1"
)");
  Write(LoginFile, "[station]\nname = \"bancada-2\"\noperator = \"Ana Lima\"\n");

  const TRun plain = Run({"settings"});
  ASSERT_EQ(plain.Code, 0) << Show(plain);
  EXPECT_EQ(plain.Err, "");
  for (const std::string& line :
       std::vector<std::string>{"workshop.name: Oficina Boa Estrada  (from " + MachineFile + ")\n",
                                "workshop.responsible: Joana Silva  (from " + MachineFile + ")\n",
                                std::string("workshop.address: (not set)  (from default)\n"),
                                "station.name: bancada-2  (from " + LoginFile + ")\n",
                                "station.operator: Ana Lima  (from " + LoginFile + ")\n",
                                std::string("station.ask_vehicle: false  (from default)\n")})
    EXPECT_NE(plain.Out.find(line), std::string::npos) << line << "\nin\n" << plain.Out;

  const TRun js = Run({"settings", "--json"});
  ASSERT_EQ(js.Code, 0) << Show(js);
  const json j = json::parse(js.Out);
  EXPECT_EQ(js.Out.find('\n'), js.Out.size() - 1) << "one object, one line";
  EXPECT_EQ(j["workshop"]["name"], (json{{"value", "Oficina Boa Estrada"}, {"from", MachineFile}}));
  EXPECT_EQ(j["station"]["name"], (json{{"value", "bancada-2"}, {"from", LoginFile}}));
  EXPECT_EQ(j["workshop"]["document"], (json{{"value", nullptr}, {"from", "default"}}));
  EXPECT_EQ(j["station"]["ask_vehicle"]["value"], false);
}

// VESTREL_CONFIG reads that file alone: neither place counts, and a missing one is an error.
TEST_F(CliSettings, TheNamedFileAlone) {
  Write(MachineFile, "[workshop]\nname = \"da máquina\"\n");
  const std::string named = Temp / "elsewhere.toml";
  Write(named, "[workshop]\naddress = \"Rua das Flores, 120\"\n");
  TRun r = Run({"settings"}, {"VESTREL_CONFIG=" + named});
  ASSERT_EQ(r.Code, 0) << Show(r);
  EXPECT_NE(r.Out.find("workshop.name: (not set)  (from default)"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("workshop.address: Rua das Flores, 120  (from " + named + ")"),
            std::string::npos)
      << r.Out;

  r = Run({"--json", "settings"}, {"VESTREL_CONFIG=" + Temp / "missing.toml"});
  EXPECT_EQ(r.Code, 78) << Show(r);
  EXPECT_NE(r.Err.find(Temp / "missing.toml"), std::string::npos) << r.Err;
  EXPECT_EQ(json::parse(r.Out)["reason"], "settings");
}

// The commands' own help, as every other command's: within 80 columns.
TEST_F(CliSettings, TheNewCommandsHelpFits) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"settings"}, {"records", "verify"}}) {
    const TRun r = Run(With(command, {"--help"}));
    EXPECT_EQ(r.Code, 0) << Show(r);
    for (size_t start = 0; start < r.Out.size();) {
      const size_t end = r.Out.find('\n', start);
      EXPECT_LE((end == std::string::npos ? r.Out.size() : end) - start, 80u) << r.Out;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
}

// A key this program does not know is a warning in the same form, and the rest holds.
TEST_F(CliSettings, AnUnknownKeyIsAWarningAndTheRestHolds) {
  Write(MachineFile, "[workshop]\nname = \"Oficina\"\nfax = \"no\"\n");
  const TRun r = Run({"settings"});
  ASSERT_EQ(r.Code, 0) << Show(r);
  EXPECT_EQ(r.Err,
            "vestrel-cli: warning: " + MachineFile + ":3:1: workshop.fax: unknown key, ignored\n");
  EXPECT_NE(r.Out.find("workshop.name: Oficina  (from " + MachineFile + ")"), std::string::npos);
}

// A file that does not parse, or a key of the wrong type: said with the file, the line and the
// key; the device hears nothing (the simulator's trace shows no request), no record is kept,
// and the exit status is EX_CONFIG's.
TEST_F(CliSettings, ABrokenFileSendsNothing) {
  const struct {
    const char* Name;
    std::string Text;
    std::string Where;  // FILE:LINE:COLUMN: KEY
  } cases[] = {
      {"wrong type", "[station]\nname = \"b\"\nask_vehicle = \"sim\"\n",
       MachineFile + ":3:15: station.ask_vehicle"},
      {"does not parse", "[workshop]\nname = \"Oficina\naddress = \"x\"\n",
       MachineFile + ":2:16: workshop.name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(MachineFile, c.Text);
    TSim sim({"-v"});
    const std::string journal = Temp / "journal.sqlite";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", sim.Port, "force", "1000"},
          {"--json", "--port", sim.Port, "calibrate", "100", "--finish-after-pulses", "10"}}) {
      const TRun r = Run(args, {"VESTREL_RECORDS=" + journal});
      SCOPED_TRACE(Show(r));
      EXPECT_EQ(r.Code, 78);
      EXPECT_EQ(r.Err.rfind("vestrel-cli: " + c.Where + ": ", 0), 0u);
      EXPECT_NE(r.Err.find("Nothing was sent"), std::string::npos);
      if (args[0] == "--json") {
        const json failure = json::parse(r.Out);
        EXPECT_EQ(failure["exit"], 78);
        EXPECT_EQ(failure["reason"], "settings");
        EXPECT_EQ(failure["port"], sim.Port);
      }
    }
    EXPECT_EQ(sim.Child.Stderr().find("<- "), std::string::npos) << sim.Child.Stderr();
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(Run({"settings"}).Code, 78);
  }
  // The same file put right: the request goes out.
  Write(MachineFile, "[station]\nask_vehicle = true\n");
  TSim sim({"-v"});
  const TRun r = Run({"--no-record", "--port", sim.Port, "force", "1000"});
  EXPECT_EQ(r.Code, 0) << Show(r);
  EXPECT_NE(sim.Child.Stderr().find("<- "), std::string::npos);
}

}  // namespace
