// The Windows build under wine (wine.cpp, bench/wine.sh doing the work): the window connected
// and closed, vestrel-cli.exe watch, reply latency and the cable pulled, each with its own wine
// server.
#pragma once

#include <string>

#include "Figures.h"

struct TBenchConfig;
struct TResults;

// A Windows program under wine with the wine server of its own prefix: CPU in % of one core,
// context switches of both (voluntary and not) a second.
struct TWineProcess {
  bool Ran = false;
  double CpuPercent = 0, ProgramCpuPercent = 0, ServerCpuPercent = 0;
  double SwitchesPerSec = 0;
};

struct TWineFigures {
  std::string Skipped;  // why nothing ran, when nothing did
  double Seconds = 0;
  TWineProcess Connected, Closed, CliWatch;
  TLatencyFigures Latency;
  // The cable pulled out and plugged back in: the port's return to the first status request;
  // then the window waiting for it beside the closed one, in the same minutes.
  struct {
    bool Ran = false;
    int Returns = 0;
    double MedianMs = 0, SlowestMs = 0;
  } Reconnect;
  TWineProcess Waiting, ClosedBeside;
};

void RunWine(const TBenchConfig& c, TResults& r);
