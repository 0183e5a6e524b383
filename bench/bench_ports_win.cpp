// Listing the serial ports of a Windows machine with 20 of them, under wine: 20 adapters of the
// Ports class, each with its SERIALCOMM value, made up in the prefix as drivers make them and
// taken away again at the end.
//   bench_ports_win [RUNS]
#include <cstdio>
#include <exception>
#include <string>

#include "FakePorts.h"
#include "ListingTimer.h"

int main(int argc, char** argv) {
  constexpr int Ports = 20;
  int status = 0;
  try {
    TFakePorts ports;
    for (int i = 0; i < Ports; ++i)
      ports.Plug(FakeFtdi("COM" + std::to_string(31 + i), "BENCH" + std::to_string(i)));
    TimeListings(Ports, ListingRuns(argc, argv), [](const std::vector<TPortInfo>& listed) {
      return static_cast<size_t>(
          std::count_if(listed.begin(), listed.end(), [](const TPortInfo& p) {
            return p.SerialNumber.starts_with("BENCH") && p.Description == "USB Serial Port";
          }));
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ports_win: %s\n", e.what());
    status = 1;
  }
  return status;
}
