/*
 * Finds the VmRSS line and turns its kB into bytes, or gives -1 without one.
 */
#include "SystemSupport.h"

#include <fstream>
#include <string>

int64_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // "... kB"
  }
  return -1;
}
