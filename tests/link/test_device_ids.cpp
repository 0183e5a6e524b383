// What the Windows device database's texts make of a port record: the description chosen,
// the tail cut off the friendly name, the USB ids and serial number read out of the ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceIds.h"

namespace {

// Runs two tables of made-up device texts through the functions under test and compares the
// results as plain strings, so no real device or registry is needed. The first table drives
// WithoutPortTail alone, with a friendly name and the port it is asked about. The second drives
// DescribePort, which fills a TPortInfo from a TDeviceFacts, and its descriptions rely on the same
// cutting of the tail. A failing row is reported with its own text, and the rows after it still
// run.
TEST(WithoutPortTail, CutsTheComNameOffTheEndAndNothingElse) {
  struct TCase {
    const char* Friendly;
    // Decides rows whose tail is not COM and a number: "(CNCA0)" goes because it equals this name,
    // while "(rev 2)" stays because it is neither.
    const char* Port;
    // Outer blanks are gone here too, and a name that is nothing but its tail leaves an empty
    // string.
    const char* Expected;
  } cases[] = {
      {"USB Serial Port (COM3)", "COM3", "USB Serial Port"},
      {"USB-SERIAL CH340 (COM15)", "COM15", "USB-SERIAL CH340"},
      {"Communications Port (com1)", "COM1", "Communications Port"},
      {"  Prolific USB-to-Serial Comm Port (COM4)  ", "COM4", "Prolific USB-to-Serial Comm Port"},
      // Renumbered in Device Manager after the name was written: still the tail.
      {"USB Serial Device (COM7)", "COM22", "USB Serial Device"},
      // A port whose name is not COMn, named in its own tail.
      {"com0com - serial port emulator (CNCA0)", "CNCA0", "com0com - serial port emulator"},
      // Parentheses that are part of the name stay.
      {"Silicon Labs CP210x USB to UART Bridge (rev 2)", "COM5",
       "Silicon Labs CP210x USB to UART Bridge (rev 2)"},
      {"Bluetooth link (COM)", "COM9", "Bluetooth link (COM)"},
      {"Dual port (COM3) A", "COM3", "Dual port (COM3) A"},
      {"(COM3)", "COM3", ""},
      {"", "COM3", ""},
  };
  for (const TCase& c : cases) {
    // The quotes make an empty name or outer blanks visible in a failure message.
    EXPECT_EQ(WithoutPortTail(c.Friendly, c.Port), c.Expected) << '"' << c.Friendly << '"';
  }
}

// Rows fill this by position and all five members are strings, so a changed order here would still
// compile and compare the wrong texts.
struct TExpected {
  std::string Description, Manufacturer, VendorId, ProductId, SerialNumber;
};

TEST(DescribePort, ChoosesTheDescriptionAndReadsTheIds) {
  struct TCase {
    const char* What;
    // Members a row leaves out stay empty, which is how a row says that Windows gave no such text.
    TDeviceFacts Facts;
    TExpected Expected;
  } cases[] = {
      {"an FTDI adapter on its own bus driver",
       {.FriendlyName = "USB Serial Port (COM15)",
        .DeviceDescription = "USB Serial Port",
        .Manufacturer = "FTDI",
        .Service = "FTSER2K",
        .HardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
        .InstanceId = "FTDIBUS\\VID_0403+PID_6001+A600XYZA\\0000"},
       {"USB Serial Port", "FTDI", "0403", "6001", "A600XYZ"}},
      {"a CDC ACM device with its own serial number",
       {.FriendlyName = "USB Serial Device (COM4)",
        .DeviceDescription = "USB Serial Device",
        .Manufacturer = "Microsoft",
        .Service = "usbser",
        .HardwareIds = {"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"},
        .InstanceId = "USB\\VID_2341&PID_0043\\75735353035351C0E1F1"},
       {"USB Serial Device", "Microsoft", "2341", "0043", "75735353035351C0E1F1"}},
      {"a CH340 without a serial number: Windows made the instance up",
       {.FriendlyName = "USB-SERIAL CH340 (COM5)",
        .Manufacturer = "wch.cn",
        .HardwareIds = {"USB\\VID_1A86&PID_7523&REV_0264"},
        .InstanceId = "USB\\VID_1A86&PID_7523\\5&2A1B3C4D&0&2"},
       {"USB-SERIAL CH340", "wch.cn", "1a86", "7523", ""}},
      {"one interface of a composite device: ids from the instance, no serial number",
       {.FriendlyName = "USB Serial Device (COM6)",
        .HardwareIds = {"USB\\Class_02&SubClass_02"},
        .InstanceId = "USB\\VID_10C4&PID_EA60&MI_00\\6&1234ABCD&0&0000"},
       {"USB Serial Device", "", "10c4", "ea60", ""}},
      {"the motherboard's port: a class of device is no maker",
       {.FriendlyName = "Communications Port (COM1)",
        .DeviceDescription = "Communications Port",
        .Manufacturer = "(Standard port types)",
        .Service = "Serial",
        .HardwareIds = {"ACPI\\PNP0501", "*PNP0501"},
        .InstanceId = "ACPI\\PNP0501\\0"},
       {"Communications Port", "", "", "", ""}},
      {"no friendly name: the device description",
       {.DeviceDescription = "Prolific USB-to-Serial Comm Port",
        .HardwareIds = {"USB\\VID_067B&PID_2303&REV_0300"},
        .InstanceId = "USB\\VID_067B&PID_2303\\6&ABC&0&1"},
       {"Prolific USB-to-Serial Comm Port", "", "067b", "2303", ""}},
      {"texts from the driver's INF file, as the registry keeps them",
       {.DeviceDescription = "@oem23.inf,%ftdi.portname%;USB Serial Port",
        .Manufacturer = "@oem23.inf,%ftdi%;FTDI",
        .InstanceId = "FTDIBUS\\VID_0403+PID_6015+DK0ABCDEA\\0000"},
       {"USB Serial Port", "FTDI", "0403", "6015", "DK0ABCDE"}},
      {"a reference to a text with no text of its own",
       {.FriendlyName = "@serial.sys,-101", .Service = "Serial"},
       {"Serial", "", "", "", ""}},
      {"nothing but the driver's service",
       {.FriendlyName = "(COM9)", .Service = "usbser"},
       {"usbser", "", "", "", ""}},
      {"no device claims the port", {}, {"", "", "", "", ""}},
      {"an id that is not hex, and a word that only ends in VID_",
       {.FriendlyName = "Odd (COM8)",
        .HardwareIds = {"USB\\VID_XYZW&PID_0001", "BTHENUM\\SVID_0001&PID_0002"},
        .InstanceId = "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}\\7&1&0&000000000000_0"},
       {"Odd", "", "", "", ""}},
  };
  for (const TCase& c : cases) {
    // A new record for each row, so a field left unset cannot pass on a value from the row before.
    TPortInfo port;
    // The same name serves all rows, though only the first has "(COM15)" in its friendly name. The
    // others, such as "(COM4)", show that a COM tail with another number is cut here as well.
    port.Name = "COM15";
    DescribePort(c.Facts, port);
    // The friendly name without its tail comes first, then the device description, then the
    // service. "(COM9)" is empty once cut, so that row ends at "usbser".
    EXPECT_EQ(port.Description, c.Expected.Description) << c.What;
    // A name wholly in parentheses, "(Standard port types)", gives an empty maker, and
    // "@oem23.inf,%ftdi%;FTDI" gives the text after the semicolon.
    EXPECT_EQ(port.Manufacturer, c.Expected.Manufacturer) << c.What;
    // Hex letters come out in lower case: VID_1A86 is read as "1a86".
    EXPECT_EQ(port.VendorId, c.Expected.VendorId) << c.What;
    // The two ids stand or fall together: beside VID_XYZW, even the valid PID_0001 is not
    // reported.
    EXPECT_EQ(port.ProductId, c.Expected.ProductId) << c.What;
    // An instance part with an ampersand, such as "5&2A1B3C4D&0&2", gives no serial number. On the
    // FTDI bus the last letter is dropped, so "A600XYZA" becomes "A600XYZ".
    EXPECT_EQ(port.SerialNumber, c.Expected.SerialNumber) << c.What;
  }
}

}  // namespace
