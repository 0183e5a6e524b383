// The terminal an operator might open on the line instead (PuTTY), measured in the same run
// (peer.cpp).
#pragma once

#include <string>

#include "Figures.h"

struct TBenchConfig;
struct TResults;

// Exec to the first window mapped, taking turns with the operator window and the one-line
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

void RunPeer(const TBenchConfig& c, TResults& r);
