#include "Session.h"

#include <algorithm>
#include <limits>

#include "Frame.h"
#include "LineTrace.h"
#include "Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int MsUntil(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  // Rounding up matters to Await: 0.2 ms left gives 1, not the 0 it takes for a passed deadline.
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
}

void TDeviceSession::Open(const std::string& portName) {
  Heard = false;
  Rx = TFrameReceiver{};
  Port.SetPortName(portName);
  Port.Dcb = FixedLine;
  Port.Open();
  DropWaiting();
}

// Read rather than counted first: a read also takes in what the system has been handed but not
// yet queued for the reader (on Linux, what a pseudo-terminal's far end has just written).
size_t TDeviceSession::DropWaiting() {
  size_t dropped = 0;
  uint8_t buf[ReadChunk];
  while (const uint32_t got = Port.Read(buf, sizeof buf)) dropped += got;
  if (dropped != 0) Rx = TFrameReceiver{};  // a frame begun in what was dropped is dropped too
  DiscardedBytes += dropped;
  if (Trace != nullptr && dropped != 0) Trace->Dropped(dropped);
  return dropped;
}

// Anything already waiting, or half-assembled, was sent before this request and cannot be its
// answer.
void TDeviceSession::Send(std::span<const uint8_t> payload) {
  DropWaiting();
  Rx = TFrameReceiver{};
  if (Trace != nullptr) Trace->Sent(payload);
  SendRequest(Port, payload);
}

template <typename Take>
bool TDeviceSession::Await(Take&& take, std::span<const uint8_t> resend) {
  const auto deadline = Clock::now() + Timeout;
  auto again = Clock::now() + StatusResend;
  uint8_t buf[ReadChunk];
  size_t received = 0, soundFrames = 0, brokenFrames = 0;
  LastGarbled = false;
  for (;;) {
    const uint32_t waiting = Port.BytesAvailable();
    const uint32_t got = waiting == 0 ? 0 : Port.Read(buf, std::min<uint32_t>(waiting, sizeof buf));
    if (got == 0) {
      const int left = MsUntil(deadline);
      if (left == 0 || Hurried()) {
        LastGarbled = brokenFrames != 0 || (received != 0 && soundFrames == 0);
        return false;
      }
      // Sent again without dropping what came: a late reply to the first is as good.
      if (!resend.empty() && MsUntil(again) == 0) {
        if (Trace != nullptr) Trace->Sent(resend);
        SendRequest(Port, resend);
        again = Clock::now() + StatusResend;
      }
      int wait = left;
      if (!resend.empty()) wait = std::min(wait, std::max(MsUntil(again), 1));
      // After the first interrupt, a second one that lands just before the wait must not
      // leave it to run its course.
      if (Interrupted()) wait = std::min(wait, static_cast<int>(HurryCheck.count()));
      Port.WaitForInput(wait);
      continue;
    }
    Heard = true;
    received += got;
    if (Trace != nullptr) Trace->Received(buf, got);
    // Bytes after the answer belong to nobody; the next request drops them.
    bool taken = false;
    RxFeed(Rx, buf, got, [&](const TRxFrame& frame) {
      ++(frame.Result == CheckBadCrc || frame.Result == CheckNoFrame ? brokenFrames : soundFrames);
      if (!taken) taken = take(frame);
    });
    if (taken) return true;
  }
}

TAnswer TDeviceSession::Request(std::span<const uint8_t> payload) {
  Send(payload);
  TAnswer answer = TAnswer::None;
  Await([&](const TRxFrame& f) {
    if (f.Result == RspAccepted) answer = TAnswer::Accepted;
    if (f.Result == RspRefused) answer = TAnswer::Refused;
    return answer != TAnswer::None;
  });
  return answer;
}

std::optional<TSensorStatus> TDeviceSession::Status() {
  static constexpr auto request = OneByteRequest(SubStatus);
  Send(request);
  std::optional<TSensorStatus> status;
  Await(
      [&](const TRxFrame& f) {
        TSensorStatus s;
        if (f.Result != RspStatus || !DecodeStatus(f.Payload, f.Length, s)) return false;
        status = s;
        return true;
      },
      request);
  return status;
}
