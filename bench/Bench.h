// The benchmark run: what it measures, how long, and the figures it brings back for the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "Percentile.h"
#include "Process.h"

struct TBenchConfig {
  bool Quick = false;
  std::string WindowPath;  // bench_window: the operator window as the program starts it
  std::string BarePath;    // bare_window: the bare and the seven-label yardsticks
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

struct TCodecFigures {
  bool Ran = false;
  bool CrcAgrees = false;  // Crc16 and Boost's XMODEM type give the same checksum
  double Crc16BytesPerSec = 0;
  double BoostBytesPerSec = 0;
  double CheckFrameStatusPerSec = 0;   // 20-byte status frames
  double CheckFrameMinimalPerSec = 0;  // 6-byte acceptances
  double ReceiverStatusPerSec = 0;     // whole ticks over waiting status frames
};

struct TLatencyFigures {
  bool Ran = false;
  int Samples = 0;
  int Lost = 0;  // replies whose label never changed
  double P50Us = 0, P99Us = 0, MaxUs = 0;
};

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

struct TProcessFigures {
  bool Ran = false;
  double CpuPercent = 0;
  double WakeupsPerSec = 0;
  double RssMb = 0;
  std::string Labels;  // what the window showed at the end
};

struct TStartupFigures {
  bool Ran = false;
  int Runs = 0;
  double MedianMs = 0, MinMs = 0;
};

// ListPorts on a made-up machine: Linux's with its tty devices, or Windows's under wine.
struct TPortsFigures {
  bool Ran = false;
  int Devices = 0;  // tty devices, or Windows ports, on the machine
  int Found = 0;    // ports listed among them (Windows: described), in the poorest listing
  double MedianMs = 0, P99Ms = 0, SlowestMs = 0;  // one ListPorts, over the runs
  int Runs = 0;
};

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

// vestrel-cli and its calibration journal: a force with its record against one with
// --no-record, exec to exit; reading a journal of Records records.
struct TRecordsFigures {
  bool ForceRan = false, ReadRan = false;
  int ForceRuns = 0, ReadRuns = 0, Records = 0, VehicleRecords = 0;
  double ForceKeptMedianMs = 0, ForceNoneMedianMs = 0;
  double JsonMedianMs = 0;     // records --json, every record
  double VehicleMedianMs = 0;  // records --vehicle X, the VehicleRecords of one vehicle
  double KeepingMs() const { return ForceKeptMedianMs - ForceNoneMedianMs; }
};

// Mapped on an X server of its own (Xvfb), with the server's own CPU beside the program's:
// what the screen costs, which offscreen leaves out.
enum TMapped { mappedRun = 0, mappedConnected = 1, mappedOneLabel = 2 };
struct TMappedFigures {
  bool Ran = false;
  bool Active = false;  // the window was the active one, as an operator's window in front is
  std::string Focus;    // the widget holding the keyboard focus at the end
  double CpuPercent = 0, XCpuPercent = 0;
  double WakeupsPerSec = 0;  // the program's own
  std::string Labels;        // what the window showed at the end
  double Total() const { return CpuPercent + XCpuPercent; }
};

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

// The window riding out a pulled cable (reconnect.cpp).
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

// The terminal an operator might open on the line instead (PuTTY), measured in the same run:
// exec to the first window mapped, taking turns with the operator window and the one-line
// window on one X server; and CPU, with its X server's, while a status frame arrives every
// second, beside the operator window during a run in the same span.
enum TPeerProgram { peerWindow = 0, peerText = 1, peerPutty = 2 };
struct TPeerFigures {
  std::string Skipped;        // why nothing ran, when nothing did
  TStartupFigures Mapped[3];  // [TPeerProgram], to the first window mapped, as the server saw it
  TStartupFigures Shown[2];   // [peerWindow], [peerText]: to that window painted, as it reports
  TMappedFigures Window, Putty;
  double Seconds = 0;
  int FramesUnread = 0;  // bytes PuTTY left waiting on its line at the end
};

// The Windows build under wine: exec to the first window mapped, vestrel.exe against a bare
// window with one line of text cross-built the same way, taking turns on one X server.
struct TWineStartupFigures {
  std::string Skipped;
  TStartupFigures Window, Text;
};

// The programs timed from exec to window shown, and where they show it.
enum TProgram { progWindow = 0, progBare = 1, progText = 2 };
enum TDisplay { dispOffscreen = 0, dispXvfb = 1 };

struct TResults {
  TCodecFigures Codec;
  TLatencyFigures Latency;
  TBurstFigures Burst;
  TStreamFigures Stream;
  TProcessFigures Window;
  TProcessFigures Reference;  // seven labels rewritten once a second
  TProcessFigures Bare;
  TProcessFigures Text;  // one line of text
  double CpuSeconds = 0;
  TMappedFigures Mapped[3];  // [TMapped]
  double MappedSeconds = 0;
  TStartupFigures Startup[2][3];  // [TDisplay][TProgram]
  TPortsFigures Ports;
  TCliFigures Cli;
  TRecordsFigures Records;
  TPortsFigures WinPorts;
  TWineFigures Wine;
  TReconnectFigures Reconnect;
  TPeerFigures Peer;
  TWineStartupFigures WineStartup;
  std::vector<std::string> Problems;  // anything that went wrong while measuring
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

void RunCodec(const TBenchConfig& c, TResults& r, int argc, char** argv);
void RunInProcess(const TBenchConfig& c, TResults& r);
void RunProcesses(const TBenchConfig& c, TResults& r);
void RunMapped(const TBenchConfig& c, TResults& r);
void RunPorts(const TBenchConfig& c, TResults& r);
void RunCli(const TBenchConfig& c, TResults& r);
void RunCliLateness(const TBenchConfig& c, TResults& r);
void RunReconnect(const TBenchConfig& c, TResults& r);
void RunRecords(const TBenchConfig& c, TResults& r);
void RunWinPorts(const TBenchConfig& c, TResults& r);
void RunWine(const TBenchConfig& c, TResults& r);
void RunPeer(const TBenchConfig& c, TResults& r);
void RunWineStartup(const TBenchConfig& c, TResults& r);
std::string Report(const TBenchConfig& c, const TResults& r);  // the table, in Markdown
// The rows of the peer and of the Windows build's start-up, a table of their own (peer.cpp).
std::string PeerTable(const TResults& r);
// A figure with this many decimals; and a target's verdict, "not measured" when it did not run.
std::string Fixed(double v, int decimals);
std::string Verdict(bool ran, bool met);
std::string MachineHeader(const TBenchConfig& c);
// RESULTS.md: the header and the table, with a link to METHOD.md beside it for how each figure
// is taken, then where start-up time and memory go, from the yardsticks of the same run.
std::string ResultsPage(const std::string& header, const std::string& table, const TResults& r);
