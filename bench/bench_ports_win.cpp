// Listing the serial ports of a Windows machine with 20 of them, under wine: 20 adapters of the
// Ports class, each with its SERIALCOMM value, made up in the prefix as drivers make them, then
// ListPorts timed over many runs after a warm-up. Prints one line for vestrel_bench:
//   winports PORTS FOUND MEDIAN_MS SLOWEST_MS RUNS
// and takes its ports away again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "FakePorts.h"
#include "PortList.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  constexpr int Ports = 20;
  std::vector<TFakePort> ports;
  for (int i = 0; i < Ports; ++i) {
    const std::string name = "COM" + std::to_string(31 + i);
    ports.push_back(FakeFtdi(name, "BENCH" + std::to_string(i)));
  }
  int status = 0;
  try {
    for (const TFakePort& p : ports) PlugFakePort(p);
    size_t found = 0;
    const auto count = [&](const std::vector<TPortInfo>& listed) {
      return static_cast<size_t>(std::count_if(listed.begin(), listed.end(), [](const TPortInfo& p) {
        return p.SerialNumber.starts_with("BENCH") && p.Description == "USB Serial Port";
      }));
    };
    for (int i = 0; i < 5; ++i) found = count(ListPorts());
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const std::vector<TPortInfo> listed = ListPorts();
      const auto end = std::chrono::steady_clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      found = std::min(found, count(listed));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("winports %d %zu %.4f %.4f %zu\n", Ports, found, ms[(ms.size() - 1) / 2],
                ms.back(), ms.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ports_win: %s\n", e.what());
    status = 1;
  }
  for (const TFakePort& p : ports) UnplugFakePort(p);
  std::fflush(stdout);
  return status;
}
