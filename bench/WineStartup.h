// The Windows build's start-up under wine (wine_startup.cpp).
#pragma once

#include <string>

#include "Figures.h"

struct TBenchConfig;
struct TResults;

// Exec to the first window mapped, vestrel.exe against a bare window with one line of text
// cross-built the same way, taking turns on one X server.
struct TWineStartupFigures {
  std::string Skipped;
  TStartupFigures Window, Text;
};

void RunWineStartup(const TBenchConfig& c, TResults& r);
