/*
 * Times programs from their spawn to the first ordinary window the X server maps. TimeToMapped
 * keeps one TMapWatch open throughout; for each program in a round it drains old events, starts
 * the child, waits for a map event and then ends the child. Samples gather per program in
 * milliseconds, and Figures reduces them once the rounds are over. Draining has to come before the
 * start, or a map left from the previous child would be taken for this one's.
 */
#include "MapTimer.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Clock.h"
#include "Percentile.h"

TMapWatch::TMapWatch(const std::string& display) {
  Connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(Connection)) {
    // The destructor does not run when a constructor throws, and xcb needs even a failed
    // connection released.
    xcb_disconnect(Connection);
    throw std::runtime_error("cannot connect to the X server " + display);
  }
  Root = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(Connection, Root, XCB_CW_EVENT_MASK, &mask);
  // A round trip, so that nothing mapped from here on goes unheard.
  free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
}

TMapWatch::~TMapWatch() { xcb_disconnect(Connection); }

void TMapWatch::Drain() {
  while (xcb_generic_event_t* e = xcb_poll_for_event(Connection)) free(e);
}

std::optional<TMapWatch::TMapped> TMapWatch::WaitForMapped(int timeoutMs) {
  const int64_t deadline = NowNs() + int64_t{timeoutMs} * 1'000'000;
  for (;;) {
    // xcb may already hold events it has read from the socket, and poll would not wake for those,
    // so its queue is emptied before sleeping.
    while (xcb_generic_event_t* e = xcb_poll_for_event(Connection)) {
      const std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(e, &free);
      // The top bit only marks events sent by SendEvent, so it is masked off.
      if ((e->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
      const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(e);
      // Menus, tooltips and wine's own helpers are override-redirect; a main window never is.
      if (map->event == Root && map->override_redirect == 0) return TMapped{NowNs(), map->window};
    }
    if (xcb_connection_has_error(Connection)) return std::nullopt;
    const int64_t left = deadline - NowNs();
    if (left <= 0) return std::nullopt;
    pollfd p{xcb_get_file_descriptor(Connection), POLLIN, 0};
    // Rounded up: with 400,000 ns left the division gives 0, and a timeout of 0 would spin until
    // the deadline; this waits 1 ms.
    poll(&p, 1, static_cast<int>(left / 1'000'000) + 1);
  }
}

void TMapWatch::Focus(uint32_t window) {
  xcb_set_input_focus(Connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  xcb_flush(Connection);
}

namespace {

TStartupFigures Figures(const std::vector<double>& ms) {
  TStartupFigures f;
  if (ms.empty()) return f;
  f.Ran = true;
  f.Runs = static_cast<int>(ms.size());
  f.MedianMs = Percentile(ms, 0.5);
  // Rank 0 is clamped to 1, so this is the smallest sample.
  f.MinMs = Percentile(ms, 0);
  return f;
}

}  // namespace

std::vector<TMappedStartup> TimeToMapped(const TBenchConfig& c, const std::string& display,
                                         const std::vector<TMappedProgram>& programs, int runs,
                                         const std::string& part, TResults& r) {
  std::vector<std::vector<double>> mappedMs(programs.size()), shownMs(programs.size());
  TMapWatch watch(display);
  for (int run = -1; run < runs; ++run) {  // run -1 warms the file cache
    for (size_t p = 0; p < programs.size(); ++p) {
      watch.Drain();
      const auto child = Start(c, programs[p].Argv, programs[p].Env);
      const auto mapped = watch.WaitForMapped(30000);
      std::optional<std::string> shown;
      if (programs[p].ReportsShown) {
        shown = child->WaitFor("shown ", 15000);
        child->Wait(5000);
      }
      child->Stop();
      // For a program that reports, a missing line drops the map time too, so both its lists cover
      // the same rounds.
      if (!mapped || (programs[p].ReportsShown && !shown)) {
        r.Problems.push_back(part + ": the " + programs[p].Name + " never showed its window");
        continue;
      }
      if (run < 0) continue;
      const int64_t spawned = child->SpawnedNs();
      mappedMs[p].push_back(static_cast<double>(mapped->AtNs - spawned) / 1e6);
      // Both ends read Clock.h's CLOCK_MONOTONIC: the child's report and the spawn.
      if (shown)
        shownMs[p].push_back(static_cast<double>(std::stoll(shown->substr(6)) - spawned) / 1e6);
    }
  }
  std::vector<TMappedStartup> figures;
  for (size_t p = 0; p < programs.size(); ++p)
    figures.push_back({Figures(mappedMs[p]), Figures(shownMs[p])});
  return figures;
}
