// vestrel-cli ports on a machine with made-up serial hardware: the program runs as a child of
// this test under umockdev's preload library, and so sees the fake machine.
#include <gtest/gtest.h>

#include <regex>

#include "FakeMachine.h"
#include "Process.h"
#include "Pty.h"

namespace {

std::string Cli(const std::vector<std::string>& args, std::optional<int>& code,
                std::string* err = nullptr, const std::vector<std::string>& env = {}) {
  TProcess::TSpawn s;
  s.Argv = {VESTREL_CLI_PATH};
  s.Argv.insert(s.Argv.end(), args.begin(), args.end());
  s.Env = env;
  s.Unset = {"VESTREL_PORT"};
  TProcess p(s);
  code = p.Wait(10000);
  if (err != nullptr) *err = p.Err;
  return p.Out;
}

std::string Ports(const std::vector<std::string>& options, std::optional<int>& code) {
  std::vector<std::string> args{"ports"};
  args.insert(args.end(), options.begin(), options.end());
  return Cli(args, code);
}

TEST(CliPorts, EachPortPlainAndJson) {
  TFakeMachine machine;
  machine.AddLegacyPc();
  machine.Plug({.Tty = "ttyUSB0",
                .VendorId = "0403",
                .ProductId = "6001",
                .Product = "FT232R USB UART",
                .Serial = "A50285BI",
                .ById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
  machine.Plug({.Tty = "ttyACM0",
                .Driver = "cdc_acm",
                .Acm = true,
                .VendorId = "2341",
                .ProductId = "0043",
                .Product = "",
                .Manufacturer = "",
                .Serial = ""});
  std::optional<int> code;
  const std::string plain = Ports({}, code);
  EXPECT_EQ(code, 0);
  // Sorted by path, a line each: the name, then what is known (a built-in port has nothing
  // beside its name); the UART-less ttyS placeholders and the consoles are no ports.
  EXPECT_TRUE(std::regex_match(
      plain, std::regex("ttyACM0  description: [^\n]+  vid: 2341  pid: 0043\n"
                        "ttyS0\n"
                        "ttyS1\n"
                        "ttyUSB0  description: FT232R USB UART  vid: 0403  pid: 6001  "
                        "serial: A50285BI  "
                        "stable_path: /dev/serial/by-id/"
                        "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n")))
      << plain;
  const std::string json = Ports({"--json"}, code);
  EXPECT_EQ(code, 0);
  // Every key in JSON, null for what is not known.
  for (const char* record :
       {R"({"name":"ttyUSB0","path":"/dev/ttyUSB0",)"
        R"("stable_path":"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",)"
        R"("description":"FT232R USB UART","vid":"0403","pid":"6001","serial":"A50285BI"})",
        R"({"name":"ttyS0","path":"/dev/ttyS0","stable_path":null,"description":null,)"
        R"("vid":null,"pid":null,"serial":null})"})
    EXPECT_NE(json.find(record + std::string("\n")), std::string::npos) << record << "\n" << json;
  size_t lines = 0;
  for (char c : json) lines += c == '\n';
  EXPECT_EQ(lines, 4u) << json;  // ttyACM0, ttyS0, ttyS1, ttyUSB0
  EXPECT_LT(json.find("/dev/ttyS0"), json.find("/dev/ttyS1")) << json;
}

TEST(CliPorts, NoPortsIsNoError) {
  TFakeMachine machine;
  std::optional<int> code;
  EXPECT_EQ(Ports({"--json"}, code), "");
  EXPECT_EQ(code, 0);
}

const TFakeUsbAdapter Cp2102{.Tty = "ttyUSB1",
                             .Driver = "cp210x",
                             .VendorId = "10c4",
                             .ProductId = "ea60",
                             .Product = "CP2102 USB to UART Bridge Controller",
                             .Manufacturer = "Silicon Labs",
                             .Serial = "0001"};

// --port auto takes the one USB adapter plugged in; built-in ports are no candidates, and none or
// several adapters is an error that lists what was found.
TEST(CliPorts, AutoTakesTheOneAdapter) {
  TPty line;  // what the adapter's device leads to
  TFakeUsbAdapter sensor;
  sensor.Line = line.Path();
  const struct {
    const char* Name;
    std::vector<TFakeUsbAdapter> Plugged;
    std::vector<std::string> Env;
    std::vector<std::string> Args;
    std::string Port;                 // the port the record names; empty: none taken
    std::vector<std::string> Listed;  // what the error lists
  } cases[] = {
      {"one adapter", {sensor}, {}, {"--port", "auto"}, "/dev/ttyUSB0", {}},
      {"one adapter, from the environment",
       {sensor},
       {"VESTREL_PORT=auto"},
       {},
       "/dev/ttyUSB0",
       {}},
      {"built-in ports only", {}, {}, {"--port", "auto"}, "", {"/dev/ttyS0", "/dev/ttyS1"}},
      {"two adapters",
       {sensor, Cp2102},
       {},
       {"--port", "auto"},
       "",
       {"2 USB serial adapters", "/dev/ttyUSB0  FT232R USB UART",
        "/dev/ttyUSB1  CP2102 USB to UART Bridge Controller"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeMachine machine;
    machine.AddLegacyPc();
    for (const TFakeUsbAdapter& a : c.Plugged) machine.Plug(a);
    std::optional<int> code;
    std::string err;
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--json", "-t", "0.2", "status"});
    const std::string out = Cli(args, code, &err, c.Env);
    // umockdev's preload answers the input queue query on its fake nodes with ENOTTY, so even
    // the port taken fails once open; which port it was is what is looked at here.
    EXPECT_EQ(code, 3) << out << err;
    if (!c.Port.empty()) {
      EXPECT_NE(out.find(R"("port":")" + c.Port + '"'), std::string::npos) << out << err;
    } else {
      EXPECT_NE(out.find(R"("port":null)"), std::string::npos) << out << err;
      EXPECT_NE(err.find("--port auto"), std::string::npos) << err;
      for (const std::string& l : c.Listed)
        EXPECT_NE(err.find(l), std::string::npos) << l << "\n" << err;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RunUnderUmockdev(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
