// The serial ports this machine has right now, and word when one comes or goes. No Qt: the
// window, the command-line tool and the benchmarks share it. On Linux the answer comes from
// udev (PortList_udev.cpp), on Windows from the registry (PortList_win.cpp);
// where there is no discovery (PortList_none.cpp) the list is empty and the monitor has nothing
// to watch, and the operator types the name as before.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "WaitHandle.h"

struct TPortInfo {
  std::string Name;          // what the port box and TCommPort::SetPortName take: "ttyUSB0",
                             // "COM3"
  std::string Path;          // "/dev/ttyUSB0", "\\.\COM3"
  std::string StablePath;    // "/dev/serial/by-id/..." or empty (always, on Windows)
  std::string Description;   // USB product string, else a fallback that still says something;
                             // empty for a port nothing describes (a built-in one)
  std::string Manufacturer;  // empty when unknown
  std::string VendorId;      // 4 lowercase hex digits, empty when unknown
  std::string ProductId;     // 4 lowercase hex digits, empty when unknown
  std::string SerialNumber;  // empty when unknown
};

// The serial ports of this machine in PortOrder. Empty where there is no discovery.
std::vector<TPortInfo> ListPorts();

// By Path, with runs of digits compared as numbers: ttyUSB2 before ttyUSB10.
bool PortOrder(const TPortInfo& a, const TPortInfo& b);

// What a monitor has heard since it was last read. A removed port carries its Name and Path
// only (its device is gone by then); it may name a terminal that was never listed, which the
// reader ignores.
struct TPortChanges {
  std::vector<TPortInfo> Added;
  std::vector<TPortInfo> Removed;
  bool Empty() const { return Added.empty() && Removed.empty(); }
};

// Hears ports being plugged and unplugged. The owner's event loop waits on InputHandle(), as
// on a port's (a descriptor readable, an event signalled), and then calls ReadChanges; nothing
// here blocks or polls. Start the monitor before calling ListPorts, so that a port plugged in
// between the two is not missed (it may then be both listed and added: the reader keeps one).
class TPortMonitor {
 public:
  TPortMonitor();  // never throws: without udev there is nothing to hear
  ~TPortMonitor();
  TPortMonitor(const TPortMonitor&) = delete;
  TPortMonitor& operator=(const TPortMonitor&) = delete;

  // udev's socket on Linux, an event on Windows; NullPortHandle when there is nothing to watch.
  TInputHandle InputHandle() const;
  TPortChanges ReadChanges();  // every event waiting, in the order they came; never waits

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};
