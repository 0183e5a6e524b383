// Which listed port a name reaches, and which adapter plugged back is the one that was pulled.
#include <gtest/gtest.h>

#include <vector>

#include "PortList.h"

namespace {

// Hand-made port entries feed two tables of cases. One table, compiled only off Windows, looks
// names up with FindListed; the other takes the identity of a port as it was and asks SameAdapter
// whether a later entry is the same device. Each expectation prints its row's text on failure and
// lets the remaining rows run.
TPortInfo Port(const char* name, const char* path, const char* stable, const char* vid,
               const char* pid, const char* serial) {
  TPortInfo p;
  p.Name = name;
  p.Path = path;
  p.StablePath = stable;
  p.VendorId = vid;
  p.ProductId = pid;
  p.SerialNumber = serial;
  return p;
}

#ifndef _WIN32
TEST(FindListed, EverySpellingOfThePortReachesItsEntry) {
  const std::vector<TPortInfo> ports = {
      Port("ttyS0", "/dev/ttyS0", "", "", "", ""),
      Port("ttyUSB0", "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0",
           "0403", "6001", "A50285BI"),
  };
  // COM1 reaches ttyS0 although no field of that entry says COM1: the COM numbers run one ahead of
  // ttyS.
  struct {
    const char* Name;
    const char* Found;  // nullptr: none
  } cases[] = {
      {"ttyUSB0", "ttyUSB0"},
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", "ttyUSB0"},
      {"COM1", "ttyS0"},
      {"ttyUSB1", nullptr},
      {"/tmp/ttyVS0", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const TPortInfo* p = FindListed(ports, c.Name);
    // Rows expecting no match need their own branch, as a null Found cannot be compared as text.
    // In the other branch p is tested before p->Name, so a failed lookup fails the row instead of
    // crashing the test.
    if (c.Found == nullptr)
      EXPECT_EQ(p, nullptr) << c.Name;
    else
      EXPECT_TRUE(p != nullptr && p->Name == c.Found) << c.Name;
  }
}
#endif

TEST(SameAdapter, KnownByItsSerialNumberElseByItsStablePath) {
  const TPortInfo ftdi = Port("ttyUSB0", "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-A50285BI",
                              "0403", "6001", "A50285BI");
  const TPortInfo ch340 = Port("ttyUSB0", "/dev/ttyUSB0",
                               "/dev/serial/by-id/usb-1a86_USB_Serial-if00", "1a86", "7523", "");
  const TPortInfo builtIn = Port("ttyS0", "/dev/ttyS0", "", "", "", "");
  // Neither the port name nor the serial number decides alone: ttyUSB0 with serial B7 is refused
  // under the old name, and A50285BI is refused when 0403:6001 has become 10c4:ea60.
  struct {
    const char* Case;
    TPortInfo Was, Now;
    bool Same;
  } cases[] = {
      {"back under another name", ftdi,
       Port("ttyUSB1", "/dev/ttyUSB1", "/dev/serial/by-id/usb-FTDI-A50285BI", "0403", "6001",
            "A50285BI"),
       true},
      {"Windows: another COM number, no stable path",
       Port("COM5", "\\\\.\\COM5", "", "0403", "6001", "A50285BI"),
       Port("COM7", "\\\\.\\COM7", "", "0403", "6001", "A50285BI"), true},
      {"another adapter of the same make", ftdi,
       Port("ttyUSB0", "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-B7", "0403", "6001", "B7"),
       false},
      {"the same serial number from another maker", ftdi,
       Port("ttyUSB1", "/dev/ttyUSB1", "", "10c4", "ea60", "A50285BI"), false},
      {"no serial number: its stable path", ch340,
       Port("ttyUSB3", "/dev/ttyUSB3", "/dev/serial/by-id/usb-1a86_USB_Serial-if00", "1a86", "7523",
            ""),
       true},
      {"no serial number, another make", ch340, ftdi, false},
      {"a port with no identity matches nothing", builtIn, builtIn, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameAdapter(IdentityOf(c.Was), c.Now), c.Same) << c.Case;
  }
  // Explains the last row above: builtIn fails to match even itself because its identity is empty,
  // not because any field differs.
  EXPECT_TRUE(IdentityOf(builtIn).Empty());
}

}  // namespace
