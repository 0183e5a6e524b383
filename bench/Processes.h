// Figures of whole processes, each window a program of its own (processes.cpp): CPU, wake-ups
// and memory beside the yardstick windows; start-up to the window shown; CPU mapped on an X
// server with that server's.
#pragma once

#include <string>

#include "Figures.h"

struct TBenchConfig;
struct TResults;

struct TProcessFigures {
  bool Ran = false;
  double CpuPercent = 0;
  double WakeupsPerSec = 0;
  double RssMb = 0;
  std::string Labels;  // what the window showed at the end
};

// The windows mapped, each on an X server of its own.
enum TMapped { mappedRun = 0, mappedConnected = 1, mappedOneLabel = 2 };

// The programs timed from exec to window shown, and where they show it: the operator window,
// then the yardstick windows (bare_window): no text, one line of text, and the plain Qt window
// with the operator window's thirty controls, the one its start-up is judged against.
enum TProgram { progWindow = 0, progBare = 1, progText = 2, progControls = 3 };
enum TDisplay { dispOffscreen = 0, dispXvfb = 1 };

// CPU, wake-ups and memory of the window and the yardsticks, in the same minutes.
void RunProcesses(const TBenchConfig& c, TResults& r);
// Start-up to the window shown, offscreen and on an X server, taking turns with the yardsticks;
// first, whether the thirty-control window's first frame is the operator window's.
void RunStartup(const TBenchConfig& c, TResults& r);
// The window during a run and connected, and one changing label, each mapped on an X server.
void RunMapped(const TBenchConfig& c, TResults& r);
