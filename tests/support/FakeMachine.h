// A machine with made-up serial hardware: umockdev's fake sysfs, /dev and udev, laid out as the
// kernel lays out the real thing, with adapters that can be plugged and unplugged while the
// code under test watches. Only a program running under umockdev's preload library sees it
// (RunUnderUmockdev); everything else still sees the real machine.
#pragma once

#include <map>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

// A USB serial adapter as the kernel shows it. Empty strings are strings the device does not
// have. Acm: a CDC ACM modem (ttyACMn, the interface itself is the port) rather than a
// usb-serial converter (ttyUSBn, a port device of the converter's driver below the interface).
struct TFakeUsbAdapter {
  std::string Tty = "ttyUSB0";
  std::string Driver = "ftdi_sio";
  bool Acm = false;
  std::string VendorId = "0403";
  std::string ProductId = "6001";
  std::string Product = "FT232R USB UART";
  std::string Manufacturer = "FTDI";
  std::string Serial = "A50285BI";
  std::string ModelFromDatabase;  // udev's hardware database, where the device names nothing
  std::string ById;               // "/dev/serial/by-id/..." link, empty for none
  std::string Line;  // what /dev/<Tty> leads to (a pseudo-terminal's slave); empty: a plain file
};

// A terminal of the tty class outside USB: a legacy UART (`Type` is the sysfs `type` attribute,
// 0 for no UART, empty to leave the attribute out as older kernels do), or a terminal with no
// device behind it (Parent empty). Its node in /dev is a plain file, which no ioctl answers.
struct TFakeTerminal {
  std::string Tty;
  std::string Parent;  // sysfs path of the device below /devices, e.g. "platform/serial8250"
  std::string Driver;  // the parent's driver
  std::string Type;
};

class TFakeMachine {
 public:
  TFakeMachine();
  ~TFakeMachine();
  TFakeMachine(const TFakeMachine&) = delete;
  TFakeMachine& operator=(const TFakeMachine&) = delete;

  // Each adapter goes into a USB socket of its own; the answer is the handle for Unplug.
  std::string Plug(const TFakeUsbAdapter& adapter);
  // The kernel's order: the terminal goes (and udev hears of it), then the rest of the device.
  void Unplug(const std::string& handle);
  void Add(const TFakeTerminal& terminal);

  // A legacy PC: ttyS0 and ttyS1 with UARTs, ttyS2 to ttyS31 the 8250 driver's empty
  // placeholders, the console, ptmx and virtual consoles tty0 to tty3 (38 terminals, 2 ports).
  void AddLegacyPc();

 private:
  void MakeNode(const std::string& tty, const std::string& line);
  void RemoveNode(const std::string& tty);

  UMockdevTestbed* Testbed;
  int Sockets = 0;
  // Each plugged device with the devices below it, top down, the terminal last.
  std::map<std::string, std::vector<std::string>> Devices;
};

// Runs the program again under umockdev's preload library, unless it already runs there.
// Call first thing in main; returns only when the preload is in place.
void RunUnderUmockdev(char** argv);
