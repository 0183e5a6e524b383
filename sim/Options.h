// The simulator's command line. Parsing is separate from acting on it so that a bad option is
// reported before anything is created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sensor.h"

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
};

// Parses argv; on a bad command line returns false with a one-line reason in error.
bool ParseSimOptions(const std::vector<std::string>& args, TSimOptions& out, std::string& error);

std::string SimUsage(const std::string& program);
