// A pseudo-terminal held by a test or a benchmark, standing between a port under test and
// whatever plays the device: the master end is the device, the slave's path is what the port
// opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// How the line starts out, before the port under test applies its own settings.
enum class TPtyLine {
  Raw,              // the device's fixed line, raw: bytes pass untouched from the start
  AsDriverMakesIt,  // the kernel's cooked defaults, for tests of what opening a port changes
};

// The holder keeps its slave descriptor open: closing the port under test then never hangs the
// line up, and the holder can see what waits in the slave's queue. Neither end is inherited by
// a program the holder starts. The master is non-blocking.
class TPty {
 public:
  explicit TPty(TPtyLine line = TPtyLine::Raw);
  ~TPty();
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  const std::string& Path() const { return Path_; }
  int Master() const { return Master_; }
  int Slave() const { return Slave_; }
  // Hands the master end over to a new owner; this object no longer closes it.
  int ReleaseMaster();

  // As the device: into the port's input. Waits while the terminal is full, for up to waitMs
  // with no room made; throws when the write fails or no room comes.
  void Write(const TBytes& bytes, int waitMs = 10000);
  TBytes ReadAvailable();  // what the port has written so far
  // What the port writes, until count bytes came or nothing more came for quietMs.
  TBytes Read(size_t count, int quietMs = 2000);
  uint32_t WaitingForPort() const;  // bytes in the port's input queue
  void CloseMaster();               // the device goes away: the slave side is hung up
  void Unplug();                    // closes both ends held here

 private:
  int Master_ = -1;
  int Slave_ = -1;
  std::string Path_;
};
