// vestrel_bench: every benchmark in one run, one table printed and written to RESULTS.md.
//   --results PATH   where to write the table (with the machine, the date and the commit)
//   --quick          short spans, for trying things out; not figures to keep
//   --only PART      codec, window, processes, startup, mapped, ports, cli, records,
//                    reconnect, wine, winports, peer or winstartup: that part alone (the
//                    table shows the rest empty)
//   --wine-build DIR the Windows build to measure under wine (wine, winports); without it
//                    those parts are skipped
// Any other option goes to Google Benchmark (for example --benchmark_filter=Crc).
// Each part is a file with its figures and its entry in a header of its own: codec.cpp,
// window_inprocess.cpp (the window in this process), processes.cpp (CPU and memory, start-up,
// mapped), ports.cpp, cli.cpp, records.cpp, replug.cpp (the cable pulled and plugged back),
// wine.cpp and wine_startup.cpp (the Windows build under wine, with wine.sh and win/), peer.cpp
// (PuTTY beside the window). What they share: BenchConfig.h the run as asked, BenchResults.h
// what it brings back, Figures.h, Measure.* what a process used, MapTimer.* a window mapped as
// the X server saw it, ListingTimer.h a port listing timed; report.cpp judges and writes it all.
#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Cli.h"
#include "Codec.h"
#include "Peer.h"
#include "Ports.h"
#include "Processes.h"
#include "Records.h"
#include "Replug.h"
#include "Report.h"
#include "WindowInProcess.h"
#include "Wine.h"
#include "WineStartup.h"

#ifndef VESTREL_WINDOW_PATH
#error "the build names bench_window and bare_window"
#endif

int main(int argc, char** argv) {
  TBenchConfig c;
  c.WindowPath = VESTREL_WINDOW_PATH;
  c.BarePath = VESTREL_BARE_PATH;
  c.PortsPath = VESTREL_PORTS_PATH;
  c.CliPath = VESTREL_CLI_PATH;
  c.SourceDir = VESTREL_SOURCE_DIR;
  c.ResultsPath = c.SourceDir + "/bench/RESULTS.md";
  c.ChildLog = VESTREL_CHILD_LOG;
  c.SimPath = VESTREL_SIM_BIN;
  c.WineWork = VESTREL_WINE_WORK;
  std::string only;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      c.Quick = true;
    else if (std::strcmp(argv[i], "--results") == 0 && i + 1 < argc)
      c.ResultsPath = argv[++i];
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
      only = argv[++i];
    else if (std::strcmp(argv[i], "--wine-build") == 0 && i + 1 < argc)
      c.WineBuild = argv[++i];
    else
      rest.push_back(argv[i]);
  }
  if (c.Quick) {
    c.LatencySamples = 300;
    c.BurstRuns = 3;
    c.StreamSeconds = 5;
    c.CpuWarmupSeconds = 2;
    c.CpuSeconds = 20;
    c.RssAfterSeconds = 10;
    c.StartupRuns = 5;
    c.CliRuns = 30;
  }
  std::remove(c.ChildLog.c_str());
  // A child that has gone makes a write to its standard input fail, rather than end this run.
  std::signal(SIGPIPE, SIG_IGN);

  // What the programs measured send leaves no calibration record, in the user's journal least
  // of all; the records' own part says where its records go.
  setenv("VESTREL_NO_RECORD", "1", 1);
  // The window runs offscreen here and in every program this starts.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);

  TResults r;
  if (only.empty() || only == "codec") {
    std::fprintf(stderr, "codec...\n");
    RunCodec(c, r, static_cast<int>(rest.size()), rest.data());
  }
  if (only.empty() || only == "window") RunInProcess(c, r);
  if (only.empty() || only == "processes") RunProcesses(c, r);
  if (only.empty() || only == "startup") RunStartup(c, r);
  if (only.empty() || only == "mapped") RunMapped(c, r);
  if (only.empty() || only == "ports") RunPorts(c, r);
  if (only.empty() || only == "cli") {
    RunCli(c, r);
    RunCliLateness(c, r);
  }
  if (only.empty() || only == "records") RunRecords(c, r);
  if (only.empty() || only == "reconnect") RunReconnect(c, r);
  if (only.empty() || only == "winports") RunWinPorts(c, r);
  if (only.empty() || only == "wine") RunWine(c, r);
  if (only.empty() || only == "peer") RunPeer(c, r);
  if (only.empty() || only == "winstartup") RunWineStartup(c, r);
  if (!only.empty()) r.Problems.push_back("only part of the benchmarks ran: " + only);

  const std::string table = Report(c, r);
  const std::string header = MachineHeader(c);
  std::printf("\n%s\n%s", header.c_str(), table.c_str());
  std::ofstream out(c.ResultsPath);
  out << ResultsPage(header, table, r);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", c.ResultsPath.c_str());
    return 1;
  }
  std::fprintf(stderr, "\nwritten to %s; child processes' messages in %s\n", c.ResultsPath.c_str(),
               c.ChildLog.c_str());
  return r.Problems.empty() ? 0 : 1;
}
