#include "LineTrace.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Frame.h"

namespace {

// The local time of day to the millisecond, as a workshop's own clock shows it.
std::string Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char text[32];
  const std::tm* local = std::localtime(&t);
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local ? local->tm_hour : 0,
                local ? local->tm_min : 0, local ? local->tm_sec : 0, static_cast<int>(ms));
  return text;
}

}  // namespace

// A line goes out whole, at once, so that a trace cut short by a signal ends on a whole line.
void TLineTrace::Line(const std::string& text) {
  if (!Started) {
    Started = true;
    std::time_t t = std::time(nullptr);
    char date[32] = "";
    if (const std::tm* local = std::localtime(&t))
      std::strftime(date, sizeof date, "%Y-%m-%d", local);
    Line(std::string("   vestrel-cli ") + VESTREL_VERSION + " on " + PortName + ", " + date +
         ", local time");
  }
  const std::string line = Now() + " " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);  // buffered on a Windows console (Platform_win.cpp)
}

void TLineTrace::Sent(std::span<const uint8_t> payload) {
  // The receiver forgets a frame begun before a request; so does what follows it.
  Rx.Reset([this](const std::string& text) { Line(text); });
  const std::vector<uint8_t> frame =
      EncodeFrame(CmdRequest, std::vector<uint8_t>(payload.begin(), payload.end()));
  Line(TraceLine("->", frame.data(), frame.size(),
                 DescribeRequest(CmdRequest, payload.data(), payload.size())));
}

void TLineTrace::Received(const uint8_t* buf, size_t n) {
  Rx.Feed(buf, n, [this](const std::string& text) { Line(text); });
}

void TLineTrace::Dropped(size_t count) {
  Rx.Reset([this](const std::string& text) { Line(text); });
  Line("   " + std::to_string(count) + (count == 1 ? " byte" : " bytes") +
       " waiting unasked, dropped");
}
