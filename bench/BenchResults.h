// What one run brings back: every part's figures, each kind declared in its part's header, and
// the problems met while measuring.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Cli.h"
#include "Codec.h"
#include "Figures.h"
#include "Peer.h"
#include "Ports.h"
#include "Processes.h"
#include "Records.h"
#include "Replug.h"
#include "WindowInProcess.h"
#include "Wine.h"
#include "WineStartup.h"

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
  TStartupFigures Startup[2][4];  // [TDisplay][TProgram]
  // The thirty-control window's first frame against the operator window's, offscreen: nullopt
  // when they could not be compared.
  std::optional<bool> SameFirstFrame;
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
