// The real window in the benchmark's own process, offscreen (window_inprocess.cpp): reply
// latency, a burst of minimal replies, a stream at full line rate.
#pragma once

#include "Figures.h"

struct TBenchConfig;
struct TResults;

struct TBurstFigures {
  bool Ran = false;
  int Runs = 0;
  bool AllTaken = true;  // nothing left waiting in the port afterwards
  double MedianMs = 0, MaxMs = 0;
};

struct TStreamFigures {
  bool Ran = false;
  double Seconds = 0;
  double LinePerSec = 0;     // minimal replies the line can carry
  double HandledPerSec = 0;  // replies handled, up to and including the closing one
  bool Caught = false;       // the closing reply was handled within the wait
  double TailMs = 0;         // from the last request to the closing reply handled
  int BacklogFirstMax = 0;   // bytes waiting for the window, most in the first and last tenth
  int BacklogLastMax = 0;
  int BacklogMax = 0;
};

// Fills r.Latency, r.Burst and r.Stream.
void RunInProcess(const TBenchConfig& c, TResults& r);
