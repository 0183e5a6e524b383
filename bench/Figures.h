// The kinds of figure more than one part brings back: a start-up's times, a reply latency, and
// a window's CPU mapped on an X server with that server's.
#pragma once

#include <string>

struct TStartupFigures {
  bool Ran = false;
  int Runs = 0;
  double MedianMs = 0, MinMs = 0;
};

struct TLatencyFigures {
  bool Ran = false;
  int Samples = 0;
  int Lost = 0;  // replies whose label never changed
  double P50Us = 0, P99Us = 0, MaxUs = 0;
};

// Mapped on an X server of its own (Xvfb), with the server's own CPU beside the program's:
// what the screen costs, which offscreen leaves out.
struct TMappedFigures {
  bool Ran = false;
  bool Active = false;  // the window was the active one, as an operator's window in front is
  std::string Focus;    // the widget holding the keyboard focus at the end
  double CpuPercent = 0, XCpuPercent = 0;
  double WakeupsPerSec = 0;  // the program's own
  std::string Labels;        // what the window showed at the end
  double Total() const { return CpuPercent + XCpuPercent; }
};
