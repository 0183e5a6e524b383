// What Windows' device database says of a serial port, turned into the port record the other
// platforms give. Plain text in, plain text out, so that the rules are checked on every
// platform; PortList_win.cpp reads the facts from the device's registry key, as they are kept
// there (a text from an INF file still in its "@file.inf,%key%;text" form).
#pragma once

#include <string>
#include <vector>

#include "PortList.h"

// The facts DescribePort works from, each asked for only when its rules come to it: on Windows
// every fact is a registry read, under wine a round trip to its server, and most ports need only
// their friendly name, maker and instance id.
enum class TFact { FriendlyName, DeviceDescription, Manufacturer, Service, InstanceId };

class TDeviceRecord {
 public:
  // "" when the device does not say.
  virtual std::string Text(TFact fact) const = 0;
  // "FTDIBUS\COMPORT&VID_0403&PID_6001", ...
  virtual std::vector<std::string> HardwareIds() const = 0;

 protected:
  ~TDeviceRecord() = default;
};

// Every fact at hand, as the tests give them; empty for a port no device claims.
struct TDeviceFacts {
  std::string FriendlyName;              // "USB Serial Port (COM3)"
  std::string DeviceDescription;         // "USB Serial Port"
  std::string Manufacturer;              // "FTDI"
  std::string Service;                   // the driver's service: "FTSER2K", "usbser"
  std::vector<std::string> HardwareIds;  // "FTDIBUS\COMPORT&VID_0403&PID_6001", ...
  std::string InstanceId;                // "FTDIBUS\VID_0403+PID_6001+A600XYZA\0000"
};

// The friendly name less the port's name in parentheses at its end, which Windows adds to
// every port's friendly name ("USB Serial Port (COM3)" is "USB Serial Port"). Any "(COMn)" tail
// goes, even one naming another number: the name is renumbered after the friendly name was
// written when the operator reassigns the port. A friendly name that is nothing but the tail
// comes back empty.
std::string WithoutPortTail(const std::string& friendlyName, const std::string& portName);

// Fills in the record's Description, Manufacturer, VendorId, ProductId and SerialNumber.
// The description is the friendly name less its tail, else the device description, else the
// driver's service name, else empty; a text from an INF file counts by its text.
// A maker in parentheses ("(Standard port types)") is a class of device and is left out. The
// USB ids come from the instance id or the first hardware id that has them; the serial number
// only from an instance id that carries the device's own (a USB device's third part when
// Windows did not make one up, an FTDI bus device's third "+" part less its interface letter).
void DescribePort(const TDeviceRecord& device, TPortInfo& port);
void DescribePort(const TDeviceFacts& facts, TPortInfo& port);
