// The benchmark run as it was asked for: which programs it measures, for how long, and where its
// results and its children's messages go; and the one way it starts a program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Process.h"

struct TBenchConfig {
  bool Quick = false;
  std::string WindowPath;  // bench_window: the operator window as the program starts it
  std::string BarePath;    // bare_window: the yardstick windows
  std::string PortsPath;   // bench_ports: port discovery on a fake machine
  std::string CliPath;     // vestrel-cli
  std::string SourceDir;
  std::string ResultsPath;
  std::string ChildLog;   // standard error of every child process
  std::string SimPath;    // the native vestrel-sim
  std::string WineBuild;  // the Windows build (vestrel.exe, vestrel-cli.exe); empty: none
  std::string WineWork;   // where the wine prefixes of the benchmark live

  int LatencySamples = 1000;
  int BurstRuns = 5;
  double StreamSeconds = 30;
  double CpuWarmupSeconds = 5;
  double CpuSeconds = 120;
  double RssAfterSeconds = 60;
  int StartupRuns = 30;
  int CliRuns = 200;
};

// A program the benchmark starts: its standard error appended to the children's log, a pipe to
// its standard input (a window program ends on "quit" there, or at the pipe's end), `env`
// entries NAME=VALUE added to this process's environment.
inline std::unique_ptr<TProcess> Start(const TBenchConfig& c, std::vector<std::string> argv,
                                       std::vector<std::string> env = {}) {
  TProcess::TSpawn spawn;
  spawn.Argv = std::move(argv);
  spawn.Env = std::move(env);
  spawn.StdinPipe = true;
  spawn.StderrFile = c.ChildLog;
  return std::make_unique<TProcess>(spawn);
}
