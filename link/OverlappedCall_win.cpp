// The overlapped call's lifetime: made, waited for within a bound, cancelled, and, when its
// driver will not let it go, kept alive for the driver in a registry that the port asks when an
// open is refused.
#include "OverlappedCall_win.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// How long a cancelled call may take to end before it is given up on.
constexpr DWORD CancelWaitMs = 1000;

// Calls that a driver would not end, each with the device it was made on. A call is freed once
// its event says the driver has let it go; until then the driver still holds the device.
// Never destroyed: at the process's end a driver may still write into what these hold.
struct TAbandoned {
  std::string Path;
  std::unique_ptr<TOverlappedCall> Call;
};
std::mutex AbandonedLock;  // ports on different threads share the list
auto& AbandonedCalls = *new std::vector<TAbandoned>;

bool SameDevice(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

// Frees what the driver has let go since.
void SweepAbandoned() {
  std::erase_if(AbandonedCalls, [](const TAbandoned& a) {
    return WaitForSingleObject(a.Call->Event, 0) == WAIT_OBJECT_0;
  });
}

}  // namespace

TOverlappedCall* TOverlappedCall::In(std::unique_ptr<TOverlappedCall>& slot) {
  if (slot) return slot.get();
  auto call = std::make_unique<TOverlappedCall>();
  call->Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (call->Event == nullptr) return nullptr;
  slot = std::move(call);
  return slot.get();
}

OVERLAPPED& TOverlappedCall::Begin() {
  Overlapped = OVERLAPPED{};
  Overlapped.hEvent = Event;
  return Overlapped;
}

TCallEnd TOverlappedCall::Finish(HANDLE port, DWORD boundMs) {
  bool cancelled = false;
  if (!HasOverlappedIoCompleted(&Overlapped) &&
      WaitForSingleObject(Event, boundMs) != WAIT_OBJECT_0) {
    cancelled = CancelIoEx(port, &Overlapped) != 0;
    WaitForSingleObject(Event, CancelWaitMs);
  }
  DWORD got = 0;
  if (GetOverlappedResult(port, &Overlapped, &got, FALSE)) return {true, cancelled, got, 0};
  const DWORD error = GetLastError();
  return {error != ERROR_IO_INCOMPLETE, cancelled, got, error};
}

void AbandonToDriver(const std::string& path, std::unique_ptr<TOverlappedCall> call) {
  const std::lock_guard<std::mutex> lock(AbandonedLock);
  SweepAbandoned();
  AbandonedCalls.push_back({path, std::move(call)});
}

bool DriverStillHolds(const std::string& path) {
  const std::lock_guard<std::mutex> lock(AbandonedLock);
  SweepAbandoned();
  return std::any_of(AbandonedCalls.begin(), AbandonedCalls.end(),
                     [&](const TAbandoned& a) { return SameDevice(a.Path, path); });
}
