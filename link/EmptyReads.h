// Reads that end with no byte. The Win32 port's pending read waits for its byte however long it
// takes (the driver's read timeouts are all 0), so a read that ends with none is not a quiet
// line: several USB-serial drivers end every read at once with nothing after their adapter has
// gone, and whoever waits for input would go round a loop of reads that each end at once. One
// such read may be a driver's slip; a few in a row, with no byte between, are a failed line.
// No platform calls here, so that the rule is tested where the drivers that need it are not.
#pragma once

#include <cstdint>

class TEmptyReads {
 public:
  // Enough to let a driver's odd empty read pass, few enough that a loop of them ends at once.
  static constexpr int Limit = 5;

  // Counts a read that ended with `got` bytes; true once the line is to be taken as failed.
  bool Ended(uint32_t got) {
    Run = got == 0 ? Run + 1 : 0;
    return Run >= Limit;
  }

 private:
  int Run = 0;  // empty reads since the last byte
};
