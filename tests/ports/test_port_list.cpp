// Port discovery against made-up hardware: what each kind of port is listed as, which
// terminals are left out, and what a monitor hears as adapters come and go.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <ostream>

#include "CommPort.h"
#include "FakeMachine.h"
#include "PortList.h"

// Sets up fake adapters and terminals and checks what ListPorts and TPortMonitor report about
// them. Two parameterised suites each take one table row, put its device into a fresh TFakeMachine
// and compare the listing with the row. The plain tests cover the order of the listing and the
// monitor, which is read by waiting on its descriptor with Readable and then calling ReadChanges.
// The machine has to be set up before listing, and the monitor made before the events it should
// hear. Equality takes in all eight fields, so a wrong stable path or serial number fails a test
// just as a wrong name does.
bool operator==(const TPortInfo& a, const TPortInfo& b) {
  return a.Name == b.Name && a.Path == b.Path && a.StablePath == b.StablePath &&
         a.Description == b.Description && a.Manufacturer == b.Manufacturer &&
         a.VendorId == b.VendorId && a.ProductId == b.ProductId && a.SerialNumber == b.SerialNumber;
}
// GoogleTest finds this by argument-dependent lookup, so it stands outside the unnamed namespace
// below. With it, a failed comparison shows the fields instead of raw bytes.
void PrintTo(const TPortInfo& p, std::ostream* os) {
  *os << "{" << p.Name << ", " << p.Path << ", " << p.StablePath << ", \"" << p.Description
      << "\", \"" << p.Manufacturer << "\", " << p.VendorId << ":" << p.ProductId << ", "
      << p.SerialNumber << "}";
}

namespace {

// Keeps the order of the list, so comparing the result checks order as well as membership.
std::vector<std::string> Names(const std::vector<TPortInfo>& ports) {
  std::vector<std::string> names;
  for (const TPortInfo& p : ports) names.push_back(p.Name);
  return names;
}

// True once the monitor's descriptor has something to read; false after a generous bound.
bool Readable(const TPortMonitor& monitor) {
  // A timeout (0) and an error (-1) both give false, and so does a descriptor that reports only a
  // hang-up or error without POLLIN. Five seconds is the upper bound; poll returns as soon as
  // something arrives.
  pollfd p{monitor.InputHandle(), POLLIN, 0};
  return poll(&p, 1, 5000) == 1 && (p.revents & POLLIN) != 0;
}

struct TAdapterCase {
  const char* Name;
  // Fields a row leaves out keep TFakeUsbAdapter's defaults. The first row sets only ById, yet
  // expects ttyUSB0, 0403:6001 and the FT232R strings, so changing a default changes what several
  // rows must expect.
  TFakeUsbAdapter Adapter;
  TPortInfo Expected;
};

// Expected is filled by position: name, path, stable path, description, manufacturer, vendor,
// product, serial. Where a row sets no ById, the stable path is expected to be empty.
const TAdapterCase AdapterCases[] = {
    {"ConverterWithItsStrings",
     {.ById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
     {"ttyUSB0", "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
      "FT232R USB UART", "FTDI", "0403", "6001", "A50285BI"}},
    {"AcmModem",
     {.Tty = "ttyACM0",
      .Driver = "cdc_acm",
      .Acm = true,
      .VendorId = "2341",
      .ProductId = "0043",
      .Product = "Arduino Uno",
      .Manufacturer = "Arduino (www.arduino.cc)",
      .Serial = "75833353035351A0E1D1",
      .ById = "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351A0E1D1-if00"},
     {"ttyACM0", "/dev/ttyACM0",
      "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351A0E1D1-if00",
      "Arduino Uno", "Arduino (www.arduino.cc)", "2341", "0043", "75833353035351A0E1D1"}},
    // Cheap converters often carry no strings at all: the hardware database's name stands in,
    // and without one the driver's name, which still tells the chip.
    {"NoProductStringButKnownToTheDatabase",
     {.Tty = "ttyUSB1",
      .Driver = "pl2303",
      .VendorId = "067b",
      .ProductId = "2303",
      .Product = "",
      .Manufacturer = "",
      .Serial = "",
      .ModelFromDatabase = "PL2303 Serial Port / Mobile Action MA-8910P"},
     {"ttyUSB1", "/dev/ttyUSB1", "", "PL2303 Serial Port / Mobile Action MA-8910P", "", "067b",
      "2303", ""}},
    {"NoProductStringAnywhere",
     {.Tty = "ttyUSB2",
      .Driver = "ch341",
      .VendorId = "1a86",
      .ProductId = "7523",
      .Product = "",
      .Manufacturer = "",
      .Serial = ""},
     {"ttyUSB2", "/dev/ttyUSB2", "", "ch341", "", "1a86", "7523", ""}},
    // Strings as some devices pad them.
    {"StringsWithSpaceAround",
     {.Product = " USB Serial  ", .Manufacturer = "Prolific Technology Inc. "},
     {"ttyUSB0", "/dev/ttyUSB0", "", "USB Serial", "Prolific Technology Inc.", "0403", "6001",
      "A50285BI"}},
};

// The case type lives in the unnamed namespace, so its printer must be there too for the lookup to
// find it.
void PrintTo(const TAdapterCase& c, std::ostream* os) { *os << c.Name; }

class AdapterTest : public ::testing::TestWithParam<TAdapterCase> {};

TEST_P(AdapterTest, IsListedWithWhatItTellsOfItself) {
  TFakeMachine machine;
  // ListPorts takes no machine as an argument, so the device has to be plugged in before the call.
  machine.Plug(GetParam().Adapter);
  const std::vector<TPortInfo> ports = ListPorts();
  // An assertion that stops the test, because ports[0] below would read past the end of an empty
  // list.
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0], GetParam().Expected);
  // The item's text must reach this very device when "Abrir" is pressed.
  EXPECT_EQ(DevicePath(ports[0].Name), ports[0].Path);
}

// The row's name becomes the end of the test's name, as in
// AdapterTest.IsListedWithWhatItTellsOfItself/AcmModem. GoogleTest wants such names unique and
// made of letters, digits and underscores, hence no spaces in them.
INSTANTIATE_TEST_SUITE_P(Ports, AdapterTest, ::testing::ValuesIn(AdapterCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TTerminalCase {
  const char* Name;
  TFakeTerminal Terminal;
  bool Listed;
};

// For the rows with a driver, the last string decides: "4" and "32" are listed, "0" is left out,
// whichever driver it is. The rows without a driver are told apart by their terminal names alone,
// so rfcomm0 is in and tty1 is out.
const TTerminalCase TerminalCases[] = {
    {"MotherboardUart", {"ttyS0", "pnp0/00:04", "serial", "4"}, true},
    {"EightTwoFiftyPlaceholderWithoutUart",
     {"ttyS4", "platform/serial8250", "serial8250", "0"},
     false},
    {"EightTwoFiftyPortWithUart", {"ttyS5", "platform/serial8250", "serial8250", "4"}, true},
    // Without the sysfs attribute the port itself is asked; the fake node cannot answer.
    {"EightTwoFiftyOnOlderKernel", {"ttyS6", "platform/serial8250", "serial8250", ""}, false},
    {"OtherUartDriver", {"ttyAMA0", "platform/fe201000.serial", "uart-pl011", "32"}, true},
    {"OtherUartDriverUnconfigured",
     {"ttyAMA1", "platform/fe201400.serial", "uart-pl011", "0"},
     false},
    {"VirtualConsole", {"tty1", "", "", ""}, false},
    {"Console", {"console", "", "", ""}, false},
    {"BluetoothLink", {"rfcomm0", "", "", ""}, true},
    {"UsbGadgetPort", {"ttyGS0", "", "", ""}, true},
};

void PrintTo(const TTerminalCase& c, std::ostream* os) { *os << c.Name; }

class TerminalTest : public ::testing::TestWithParam<TTerminalCase> {};

TEST_P(TerminalTest, IsListedOnlyWhenItIsASerialPort) {
  TFakeMachine machine;
  machine.Add(GetParam().Terminal);
  const std::vector<TPortInfo> ports = ListPorts();
  if (!GetParam().Listed) {
    // Comparing names instead of a count makes a failure show which terminal slipped through.
    EXPECT_EQ(Names(ports), std::vector<std::string>{});
    return;
  }
  const std::string tty = GetParam().Terminal.Tty;
  // A terminal that is no USB adapter has only a name and a path; the other six fields stay empty.
  const TPortInfo expected{tty, "/dev/" + tty, "", "", "", "", "", ""};
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Ports, TerminalTest, ::testing::ValuesIn(TerminalCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PortList, LegacyPcOffersOnlyItsTwoUarts) {
  TFakeMachine machine;
  machine.AddLegacyPc();
  EXPECT_EQ(Names(ListPorts()), (std::vector<std::string>{"ttyS0", "ttyS1"}));
}

TEST(PortList, SortedByPathWithNumbersInTheirOrder) {
  TFakeMachine machine;
  // Plugged in out of order on purpose. Plain text order would put ttyUSB10 before ttyUSB2, since
  // '1' sorts before '2'; the expected list compares 2 with 10 as numbers.
  machine.Plug({.Tty = "ttyUSB10"});
  machine.Plug({.Tty = "ttyUSB2"});
  machine.Plug({.Tty = "ttyACM0", .Driver = "cdc_acm", .Acm = true});
  machine.Add({"ttyS0", "pnp0/00:04", "serial", "4"});
  machine.Add({"ttyS10", "pnp0/00:05", "serial", "4"});
  EXPECT_EQ(Names(ListPorts()),
            (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS10", "ttyUSB2", "ttyUSB10"}));
}

TEST(PortMonitor, HearsAnAdapterComeAndGo) {
  TFakeMachine machine;
  TPortMonitor monitor;
  // poll ignores a negative descriptor, so without this check a monitor that failed to open would
  // only show up as a five-second timeout.
  ASSERT_GE(monitor.InputHandle(), 0);

  const std::string adapter = machine.Plug({.ById = "/dev/serial/by-id/usb-FTDI-port0"});
  ASSERT_TRUE(Readable(monitor));
  TPortChanges changes = monitor.ReadChanges();
  // The monitor must describe a new port as fully as ListPorts does, stable path included, so the
  // whole structure is compared.
  const TPortInfo expected{"ttyUSB0",
                           "/dev/ttyUSB0",
                           "/dev/serial/by-id/usb-FTDI-port0",
                           "FT232R USB UART",
                           "FTDI",
                           "0403",
                           "6001",
                           "A50285BI"};
  EXPECT_EQ(changes.Added, std::vector<TPortInfo>{expected});
  EXPECT_TRUE(changes.Removed.empty());
  EXPECT_TRUE(monitor.ReadChanges().Empty()) << "everything waiting was read at once";

  machine.Unplug(adapter);
  ASSERT_TRUE(Readable(monitor));
  changes = monitor.ReadChanges();
  EXPECT_TRUE(changes.Added.empty());
  // For a port that has gone, only the name and path are checked, which is what a reader needs to
  // find its entry again.
  ASSERT_EQ(changes.Removed.size(), 1u);
  EXPECT_EQ(changes.Removed[0].Name, "ttyUSB0");
  EXPECT_EQ(changes.Removed[0].Path, "/dev/ttyUSB0");
  EXPECT_EQ(Names(ListPorts()), std::vector<std::string>{});
}

TEST(PortMonitor, IgnoresTerminalsThatAreNoPorts) {
  TFakeMachine machine;
  TPortMonitor monitor;
  machine.Add({"ttyS7", "platform/serial8250", "serial8250", "0"});
  machine.Add({"tty9", "", "", ""});
  machine.Plug({});  // comes last: once it is heard, the two before it were too
  ASSERT_TRUE(Readable(monitor));
  const TPortChanges changes = monitor.ReadChanges();
  EXPECT_EQ(Names(changes.Added), std::vector<std::string>{"ttyUSB0"});
}

// Events read together are folded into their net effect, for a reader that removes first and
// adds second.
TEST(PortMonitor, FoldsEventsReadTogether) {
  TFakeMachine machine;
  const std::string first = machine.Plug({.Tty = "ttyUSB0"});
  // The adapter is already there when the monitor starts, so what it hears first is the removal.
  TPortMonitor monitor;

  // Pulled out and plugged in again before the reader looked: removed, then added anew.
  machine.Unplug(first);
  // Same terminal name but another product string, so the description checked below proves that
  // the addition describes the new device, not the old one.
  const std::string again = machine.Plug({.Tty = "ttyUSB0", .Product = "Replugged"});
  ASSERT_TRUE(Readable(monitor));
  TPortChanges changes = monitor.ReadChanges();
  EXPECT_EQ(Names(changes.Removed), std::vector<std::string>{"ttyUSB0"});
  ASSERT_EQ(Names(changes.Added), std::vector<std::string>{"ttyUSB0"});
  EXPECT_EQ(changes.Added[0].Description, "Replugged");

  // Plugged in and pulled out again: only the removal is left.
  const std::string brief = machine.Plug({.Tty = "ttyUSB1"});
  machine.Unplug(brief);
  ASSERT_TRUE(Readable(monitor));
  changes = monitor.ReadChanges();
  EXPECT_EQ(Names(changes.Added), std::vector<std::string>{});
  // The removal is reported although this reader was never told of the addition, so a reader must
  // cope with removing a port it does not show.
  EXPECT_EQ(Names(changes.Removed), std::vector<std::string>{"ttyUSB1"});
}

}  // namespace
