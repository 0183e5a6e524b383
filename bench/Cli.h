// vestrel-cli as scripts use it (cli.cpp): a status per process, exec to exit, beside --version
// and --port auto; and a calibration finished by itself on a lossy line.
#pragma once

struct TBenchConfig;
struct TResults;

// vestrel-cli run as a script runs it, from just before the spawn to its exit reaped.
struct TCliFigures {
  bool Ran = false;
  int Runs = 0;
  bool AllAnswered = true;  // every status run exited 0
  double StatusMedianMs = 0, StatusMinMs = 0, StatusMaxMs = 0;
  double VersionMedianMs = 0;  // --version: the process alone, no port opened
  // --port auto on this machine, which stops after the discovery when no single USB adapter is
  // plugged in: its median over --version's is what finding the adapter adds to a status.
  double AutoMedianMs = 0;
  double AutoExtraMs() const { return AutoMedianMs - VersionMedianMs; }
  // calibrate --finish-after-pulses with a third of the replies lost: from the count reached to
  // the finish taken.
  bool LatenessRan = false;
  bool LatenessAllFinished = true;
  int LatenessRuns = 0;
  double LatenessMedianMs = 0, LatenessSlowestMs = 0;
};

void RunCli(const TBenchConfig& c, TResults& r);
void RunCliLateness(const TBenchConfig& c, TResults& r);
