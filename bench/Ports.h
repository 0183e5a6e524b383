// Port discovery timed (ports.cpp): on umockdev's made-up Linux machine, and the Windows
// build's under wine.
#pragma once

struct TBenchConfig;
struct TResults;

// ListPorts on a made-up machine: Linux's with its tty devices, or Windows's under wine.
struct TPortsFigures {
  bool Ran = false;
  int Devices = 0;  // tty devices, or Windows ports, on the machine
  int Found = 0;    // ports listed among them (Windows: described), in the poorest listing
  double MedianMs = 0, P99Ms = 0, SlowestMs = 0;  // one ListPorts, over the runs
  int Runs = 0;
};

void RunPorts(const TBenchConfig& c, TResults& r);     // r.Ports
void RunWinPorts(const TBenchConfig& c, TResults& r);  // r.WinPorts; skipped without a build
