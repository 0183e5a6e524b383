// Listing the serial ports of a machine with 40 terminals: a legacy PC's 38 (32 ttyS, 2 with a
// UART, the console, ptmx and 4 virtual consoles) and two USB adapters, on umockdev's fake
// sysfs and udev. A program of its own because it runs under umockdev's preload library,
// which would stand between every other benchmark and the system.
//   bench_ports [RUNS]
#include "FakeMachine.h"
#include "ListingTimer.h"

int main(int argc, char** argv) {
  RunUnderUmockdev(argv);
  TFakeMachine machine;
  machine.AddLegacyPc();
  machine.Plug({.Tty = "ttyUSB0"});
  machine.Plug({.Tty = "ttyACM0", .Driver = "cdc_acm", .Acm = true, .Product = "Arduino Uno"});
  TimeListings(40, ListingRuns(argc, argv),
               [](const std::vector<TPortInfo>& listed) { return listed.size(); });
  return 0;
}
