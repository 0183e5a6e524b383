// vestrel-cli ports on a machine with made-up serial hardware: the program runs as a child of
// this test under umockdev's preload library, and so sees the fake machine.
#include <gtest/gtest.h>

#include <regex>

#include "Process.h"
#include "FakeMachine.h"

namespace {

std::string Ports(const std::vector<std::string>& options, std::optional<int>& code) {
  TProcess::TSpawn s;
  s.Argv = {VESTREL_CLI_PATH, "ports"};
  s.Argv.insert(s.Argv.end(), options.begin(), options.end());
  TProcess p(s);
  code = p.Wait(10000);
  return p.Out;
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
  machine.Plug({.Tty = "ttyACM0", .Driver = "cdc_acm", .Acm = true, .VendorId = "2341",
                .ProductId = "0043", .Product = "", .Manufacturer = "", .Serial = ""});
  std::optional<int> code;
  const std::string plain = Ports({}, code);
  EXPECT_EQ(code, 0);
  // Sorted by path, one record each, set apart by an empty line; the UART-less ttyS
  // placeholders and the consoles are no ports.
  EXPECT_TRUE(std::regex_match(
      plain, std::regex("path: /dev/ttyACM0\nstable_path: \ndescription: [^\n]+\nvid: 2341\n"
                        "pid: 0043\nserial: \n\n"
                        "path: /dev/ttyS0\n(.*\n){5}\n"
                        "path: /dev/ttyS1\n(.*\n){5}\n"
                        "path: /dev/ttyUSB0\n"
                        "stable_path: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                        "description: FT232R USB UART\nvid: 0403\npid: 6001\nserial: A50285BI\n")))
      << plain;
  const std::string json = Ports({"--json"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(json.find(R"({"path":"/dev/ttyUSB0",)"
                      R"("stable_path":"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",)"
                      R"("description":"FT232R USB UART","vid":"0403","pid":"6001","serial":"A50285BI"})"
                      "\n"),
            std::string::npos)
      << json;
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

}  // namespace

int main(int argc, char** argv) {
  RunUnderUmockdev(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
