// vestrel_bench: every benchmark in one run, one table printed and written to RESULTS.md.
//   --results PATH   where to write the table (with the machine, the date and the commit)
//   --quick          short spans, for trying things out; not figures to keep
//   --only PART      codec, window, processes, mapped, ports, cli, wine or winports: that
//                    part alone (the table shows the rest empty)
//   --wine-build DIR the Windows build to measure under wine (wine, winports); without it
//                    those parts are skipped
// Any other option goes to Google Benchmark (for example --benchmark_filter=Crc).
#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Bench.h"

#ifndef VESTREL_WINDOW_PATH
#error "the build names bench_window and bare_window"
#endif

namespace {

const char* Preamble =
    "# Benchmarks\n\n"
    "Written by `make bench` (`bench/`), one run; `make bench BENCH_QUICK=1` gives short spans "
    "for trying things out.\n\n";

const char* Method =
    "\nHow each figure is taken:\n\n"
    "- Codec: Google Benchmark, median of the repetitions, run in random order; Boost's "
    "`crc_xmodem_t` (polynomial 0x1021, no reflection) is checked to agree with `Crc16` first. "
    "The receiver figure is whole serial-poll ticks (drain, complete, `CheckFrame`) over "
    "status frames waiting back to back in memory.\n"
    "- Reply latency: the real window offscreen in the benchmark's process; the benchmark plays "
    "the device on a pseudo-terminal from a thread of its own and writes a status record with "
    "a count never shown before, 1 to 3 ms after the previous one was shown; timed from just "
    "before that write to the pass of the event loop after which `Label11` shows the count. "
    "Repainting follows on Qt's own schedule and is not included.\n"
    "- CPU, wake-ups and memory: separate processes started together: the window as the "
    "program starts it, connected to its own `vestrel-sim` with a "
    "calibration run in progress (the status it shows changes every second); a window that "
    "only rewrites seven labels once a second; a bare Qt window; a window showing one line of "
    "text. CPU is the time on the processor of all of a process's threads "
    "(`/proc/PID/task/*/schedstat`) over the span, after a warm-up; wake-ups are voluntary "
    "context switches; memory is `VmRSS`.\n"
    "- Mapped on an X server: the window as the program starts it, made the active window, "
    "the port opened and the run started as an operator does it (each control has the "
    "keyboard focus when it is used), against its own `vestrel-sim`; the same window "
    "connected with no run, its status unchanging; and a window that changes one label once "
    "a second; all three in the same span, each on an Xvfb server of its own, so that each "
    "server's CPU belongs to one program and is added to it. Wake-ups are the program's own.\n"
    "- Burst: 999 six-byte status replies without a record (taken, nothing to show) and a "
    "six-byte acceptance that settles a pending start, written at once; timed from the write "
    "to the start settled; nothing is left waiting afterwards.\n"
    "- Stream: the window on `vestrel-sim --wire-speed`; the benchmark asks through the "
    "window's port for refusals exactly as fast as 115200 8N1 carries them (1,920 a second), "
    "keeping 40 ahead, and samples the bytes waiting unread in the window's port every 100 ms; "
    "at the end a status request, answered after every refusal, tells when all are handled.\n"
    "- Start-up: from just before the spawn to the first window exposed and painted, "
    "reported by the program itself (the window program is the application's `main` with "
    "that report added), both moments read from the same clock (`CLOCK_MONOTONIC`); the operator window, the bare Qt window and the one-line window take "
    "turns, after one warm-up run each; offscreen, then on an Xvfb server started for the "
    "purpose (there, exposed means mapped), when Xvfb is installed. The targets for "
    "start-up (at most 1.2 times) and memory (at most 5 MB more) are judged against the "
    "smallest window that shows a word (one line of text); a window with no text at all, "
    "which never loads a font, is measured for information. The window asks udev for the machine's ports only after its first paint.\n"
    "- Port listing: `ListPorts` on umockdev's fake sysfs and udev with 40 terminals (a legacy "
    "PC's 32 `ttyS`, two of them with a UART, the console, `ptmx`, four virtual consoles, and "
    "a USB converter and an ACM modem), in `bench_ports`, a program of its own under "
    "umockdev's preload library; each listing timed on its own, after five to warm up: "
    "median, 99th percentile and slowest of 300 listings; the target is judged on the 99th "
    "percentile, since the slowest single listing is where another process held the machine "
    "once in the span.\n"
    "- `vestrel-cli status`: run as a script runs it, against one `vestrel-sim` on a "
    "pseudo-terminal, its output to /dev/null; from just before the spawn to the exit reaped "
    "(the moment its pidfd says it has ended), after one warm-up run. `vestrel-cli --version`, which opens no "
    "port, is the same process start without the port and the round trip. `--port auto "
    "status` is timed the same way on the measuring machine, where no single USB adapter is "
    "plugged in, so it stops once the discovery has found none: its median over `--version`'s "
    "is what finding the adapter adds to a status.\n"
    "- Port listing on Windows: `ListPorts` in `bench_ports_win.exe` of the Windows build "
    "(`make windows`), under wine, on 20 FTDI adapters made up in a prefix of its own as "
    "drivers make them (a device of the Ports class each, and its `SERIALCOMM` value); timed "
    "as on Linux. Not run without a Windows build.\n"
    "- Windows under wine (`bench/wine.sh`): the real `vestrel.exe` on an Xvfb server of its "
    "own, opened as an operator opens it (the COM port typed, \"Abrir\" pressed) onto "
    "`vestrel-sim` with no run going (the status it shows never changes), beside a second "
    "`vestrel.exe` with its port closed and `vestrel-cli.exe watch` on a simulator of its "
    "own, the three started together, each in a wine prefix of its own so that each has a wine "
    "server of its own; the pointer is then moved off both windows, since wine polls the "
    "pointer's position for whichever window lies under it (about 90 switches a second, the "
    "pointer's cost, not the program's); CPU is the program's and its server's threads' time "
    "on the processor over the span after a 5 s warm-up, context switches both kinds, of "
    "both. Reply latency: "
    "the window offscreen in a Windows program of its own on a COM port joined to a second "
    "one by a pair of pseudo-terminals (socat), the program playing the device on the "
    "second port from a thread of its own, timed as for the Linux window (so the device's "
    "write goes through wine as well).\n";

}  // namespace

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
  if (only.empty() || only == "mapped") RunMapped(c, r);
  if (only.empty() || only == "ports") RunPorts(c, r);
  if (only.empty() || only == "cli") RunCli(c, r);
  if (only.empty() || only == "winports") RunWinPorts(c, r);
  if (only.empty() || only == "wine") RunWine(c, r);
  if (!only.empty()) r.Problems.push_back("only part of the benchmarks ran: " + only);

  const std::string table = Report(c, r);
  const std::string header = MachineHeader(c);
  std::printf("\n%s\n%s", header.c_str(), table.c_str());
  std::ofstream out(c.ResultsPath);
  out << Preamble << header << "\n" << table << Method << Breakdown(r);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", c.ResultsPath.c_str());
    return 1;
  }
  std::fprintf(stderr, "\nwritten to %s; child processes' messages in %s\n",
               c.ResultsPath.c_str(), c.ChildLog.c_str());
  return r.Problems.empty() ? 0 : 1;
}
