// The operator window riding out a pulled cable (replug.cpp), on vestrel-sim's SIGUSR1 and
// SIGUSR2.
#pragma once

#include <string>

struct TBenchConfig;
struct TResults;

struct TReconnectFigures {
  bool Ran = false;
  int Cycles = 0, Returns = 0;
  double MedianMs = 0, SlowestMs = 0;    // from the port's return to the first status request
  bool EndedConnected = false;           // the window showed the status at the end
  bool RunIntact = false;                // ... with the run the simulator kept, at its count
  int Boxes = 0;                         // boxes the window opened over all the cycles
  double RssFirstMb = 0, RssLastMb = 0;  // after the first cycle and after the last
  std::string Labels;
  bool CpuRan = false;
  double CpuSeconds = 0;
  double WaitingCpu = 0, ClosedCpu = 0;  // % of one core
  double WaitingWakeups = 0, ClosedWakeups = 0;
};

void RunReconnect(const TBenchConfig& c, TResults& r);
