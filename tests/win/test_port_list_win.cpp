// Port discovery on Windows, against ports made up in the wine prefix as drivers make them:
// what is listed and how it is described, and the monitor's word when a port comes and goes.
// Each test uses port names of its own, since other suites share the prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FakePorts.h"
#include "PortList.h"

namespace {

std::optional<TPortInfo> Find(const std::vector<TPortInfo>& ports, const std::string& name) {
  const auto it =
      std::find_if(ports.begin(), ports.end(), [&](const TPortInfo& p) { return p.Name == name; });
  if (it == ports.end()) return std::nullopt;
  return *it;
}

// Unplugs what a test plugged, whatever became of the test.
class PortListWin : public ::testing::Test {
 protected:
  void Plug(const TFakePort& port) { Ports.Plug(port); }
  void Unplug(const TFakePort& port) { UnplugFakePort(port); }
  TFakePorts Ports;
};

TEST_F(PortListWin, ListsThePortsOfSerialCommWithWhatTheirDevicesSay) {
  Plug(FakeFtdi("COM15", "A600XYZ"));
  Plug({.Name = "COM3",
        .InstanceId = "USB\\VID_1A86&PID_7523\\5&2A1B3C4D&0&2",
        .FriendlyName = "USB-SERIAL CH340 (COM3)",
        .DeviceDescription = "USB-SERIAL CH340",
        .Manufacturer = "wch.cn",
        .HardwareIds = {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523"}});
  Plug({.Name = "COM21"});  // a virtual port: no device of the Ports class claims it
  // Texts as an INF file leaves them, no friendly name, ids only among the hardware ids.
  Plug({.Name = "COM22",
        .InstanceId = "ROOT\\VESTRELTEST\\0000",
        .DeviceDescription = "@oem23.inf,%port.desc%;Odometer Link",
        .Manufacturer = "@oem23.inf,%mfg%;Oficina",
        .HardwareIds = {"VESTREL\\LINK", "USB\\VID_0403&PID_6015"}});

  const std::vector<TPortInfo> ports = ListPorts();
  const struct {
    const char* Name;
    const char* Path;
    const char* Description;
    const char* Manufacturer;
    const char* Vid;
    const char* Pid;
    const char* Serial;
  } expected[] = {
      {"COM3", R"(\\.\COM3)", "USB-SERIAL CH340", "wch.cn", "1a86", "7523", ""},
      {"COM15", R"(\\.\COM15)", "USB Serial Port", "FTDI", "0403", "6001", "A600XYZ"},
      {"COM21", R"(\\.\COM21)", "", "", "", "", ""},
      {"COM22", R"(\\.\COM22)", "Odometer Link", "Oficina", "0403", "6015", ""},
  };
  for (const auto& e : expected) {
    const std::optional<TPortInfo> p = Find(ports, e.Name);
    ASSERT_TRUE(p) << e.Name << " not listed";
    EXPECT_EQ(p->Path, e.Path);
    EXPECT_EQ(p->StablePath, "");
    EXPECT_EQ(p->Description, e.Description) << e.Name;
    EXPECT_EQ(p->Manufacturer, e.Manufacturer) << e.Name;
    EXPECT_EQ(p->VendorId, e.Vid) << e.Name;
    EXPECT_EQ(p->ProductId, e.Pid) << e.Name;
    EXPECT_EQ(p->SerialNumber, e.Serial) << e.Name;
  }
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), PortOrder)) << "COM3 before COM15";

  // A device whose port has stopped (its value gone from SERIALCOMM) is no port.
  Unplug(Ports.Plugged()[0]);
  EXPECT_FALSE(Find(ListPorts(), "COM15"));
}

// The monitor is woken by the registry, not by a timer: its event is signalled when a port
// comes or goes, and not before.
TEST_F(PortListWin, MonitorHearsAPortComeAndGo) {
  TPortMonitor monitor;
  ASSERT_NE(monitor.InputHandle(), NullPortHandle);
  EXPECT_EQ(WaitForSingleObject(monitor.InputHandle(), 200), static_cast<DWORD>(WAIT_TIMEOUT));

  const TFakePort adapter = FakeFtdi("COM16", "B16");
  Plug(adapter);
  ASSERT_EQ(WaitForSingleObject(monitor.InputHandle(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  TPortChanges changes = monitor.ReadChanges();
  ASSERT_EQ(changes.Added.size(), 1u);
  EXPECT_TRUE(changes.Removed.empty());
  EXPECT_EQ(changes.Added[0].Name, "COM16");
  EXPECT_EQ(changes.Added[0].Description, "USB Serial Port");
  EXPECT_EQ(changes.Added[0].SerialNumber, "B16");

  Unplug(adapter);
  ASSERT_EQ(WaitForSingleObject(monitor.InputHandle(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  changes = monitor.ReadChanges();
  EXPECT_TRUE(changes.Added.empty());
  ASSERT_EQ(changes.Removed.size(), 1u);
  EXPECT_EQ(changes.Removed[0].Name, "COM16");
  EXPECT_EQ(changes.Removed[0].Path, R"(\\.\COM16)");

  // Plugged and pulled out again before anyone read: nothing to tell.
  Plug(adapter);
  Unplug(adapter);
  if (WaitForSingleObject(monitor.InputHandle(), 1000) == WAIT_OBJECT_0) {
    EXPECT_TRUE(monitor.ReadChanges().Empty());
  }
}

}  // namespace
