// Serial ports made up in the wine prefix the way Windows' drivers make them: the device of
// the Ports class with its properties and its "PortName" (through SetupAPI), then the port's
// value under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM; unplugging takes them away in the opposite
// order. Shared by the tests, the fake-ports tool and the benchmark.
#pragma once

#include <string>
#include <vector>

struct TFakePort {
  std::string Name;          // "COM15"
  std::string InstanceId;    // empty: a port no device claims
  std::string FriendlyName;  // "USB Serial Port (COM15)"
  std::string DeviceDescription;
  std::string Manufacturer;
  std::vector<std::string> HardwareIds;
};

// An FTDI adapter on COMn, with its serial number in the instance id.
TFakePort FakeFtdi(const std::string& name, const std::string& serial);

// Throws std::runtime_error with the step and the system's error when wine refuses.
void PlugFakePort(const TFakePort& port);
// Leaves nothing behind; a port that is not there is no error.
void UnplugFakePort(const TFakePort& port);

// The ports a test or a benchmark plugged in, every one unplugged when this goes, whatever
// became of the test, so that nothing is left in the prefix the next one shares.
class TFakePorts {
 public:
  TFakePorts() = default;
  ~TFakePorts();
  TFakePorts(const TFakePorts&) = delete;
  TFakePorts& operator=(const TFakePorts&) = delete;

  void Plug(const TFakePort& port);  // as PlugFakePort
  const std::vector<TFakePort>& Plugged() const { return Ports; }

 private:
  std::vector<TFakePort> Ports;
};
