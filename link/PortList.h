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

// The listed port that a name as the operator gives it reaches: a name, a COM number or a path
// that comes to the port's device, or its stable path. Nothing when none of them does (a
// pseudo-terminal, a port that has gone).
const TPortInfo* FindListed(const std::vector<TPortInfo>& ports, const std::string& portName);

// What stays of an adapter when it is pulled out and plugged back, perhaps into another socket
// under another name (ttyUSB0 coming back as ttyUSB1, COM5 as COM7): its USB serial number with
// its vendor and product, or else its stable path, which for an adapter without a serial number
// still names its make. A port with neither (a built-in UART, a pseudo-terminal) has no
// identity beyond its name.
struct TAdapterIdentity {
  std::string VendorId;
  std::string ProductId;
  std::string SerialNumber;
  std::string StablePath;
  bool Empty() const { return SerialNumber.empty() && StablePath.empty(); }
};
TAdapterIdentity IdentityOf(const TPortInfo& port);
// Whether a port now listed is the adapter that was known by that identity. An empty identity
// matches nothing.
bool SameAdapter(const TAdapterIdentity& was, const TPortInfo& now);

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
