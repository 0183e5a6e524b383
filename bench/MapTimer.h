// Start-up seen from the X server's side: a program is timed from just before its spawn to the
// moment the server maps its first top-level window, which any program shows, whatever its
// toolkit, and which needs nothing of the program itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Figures.h"

struct TBenchConfig;
struct TResults;
struct xcb_connection_t;

// A client of one X server that hears every top-level window mapped there, menus and the like
// left out.
class TMapWatch {
 public:
  explicit TMapWatch(const std::string& display);  // throws when it cannot connect
  ~TMapWatch();
  TMapWatch(const TMapWatch&) = delete;
  TMapWatch& operator=(const TMapWatch&) = delete;

  struct TMapped {
    int64_t AtNs;     // NowNs() when it was heard
    uint32_t Window;  // the window mapped
  };
  // Forgets every event heard so far.
  void Drain();
  // The next top-level window mapped; nullopt when none is within the time.
  std::optional<TMapped> WaitForMapped(int timeoutMs);
  // Gives a window the keyboard focus, as an operator's click in it would.
  void Focus(uint32_t window);

 private:
  xcb_connection_t* Connection;
  uint32_t Root;
};

// A program timed to its first window mapped, its environment added; once its window is
// mapped it is asked to end (SIGTERM), unless it ends by itself: one of the benchmark's window
// programs with --exit-when-shown, which reports "shown" once its window is painted as well.
struct TMappedProgram {
  std::string Name;
  std::vector<std::string> Argv;
  std::vector<std::string> Env;
  bool ReportsShown = false;
};

struct TMappedStartup {
  TStartupFigures Mapped;  // to its first window mapped, as the server saw it
  TStartupFigures Shown;   // to that window painted, as the program reports it (ReportsShown)
};

// Each program in turn, one warm-up round and then `runs` rounds, on the X server `display`;
// a program whose window never came is noted as a problem of `part`.
std::vector<TMappedStartup> TimeToMapped(const TBenchConfig& c, const std::string& display,
                                         const std::vector<TMappedProgram>& programs, int runs,
                                         const std::string& part, TResults& r);
