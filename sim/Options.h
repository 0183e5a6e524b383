// The simulator's command line. Parsing is separate from acting on it so that a bad option is
// reported before anything is created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Sensor.h"

// The faults' fixed measures, which the help states: the most noise bytes put before a reply,
// and the gap between the bytes of a split one.
inline constexpr int MaxNoiseBytes = 8;
inline constexpr int64_t SplitGapNs = 2'000'000;

struct TSimOptions {
  std::string LinkPath;  // --link: symlink to the port end
  std::string PortPath;  // --port: an existing serial device instead of a pseudo-terminal
  TSensorSettings Sensor;
  uint32_t ReplyDelayMs = 0;
  double DropRate = 0;
  double CorruptRate = 0;
  double NoiseRate = 0;
  bool Split = false;
  bool WireSpeed = false;
  std::optional<double> HangupAfterSeconds;
  std::optional<uint64_t> Seed;
  bool Verbose = false;
  bool Help = false;
  bool Version = false;
};

// Parses the command line, argv[0] the program; on a bad one returns false with a one-line
// reason in error.
bool ParseSimOptions(int argc, const char* const argv[], TSimOptions& out, std::string& error);

std::string SimUsage(const std::string& program);
std::string SimVersion();  // "vestrel-sim 1.03"
