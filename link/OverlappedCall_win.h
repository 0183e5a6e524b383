// One overlapped Win32 call and how long it lives: the block it lends the driver, its bounded
// wait and cancel, and the registry of calls a driver would not end, each left to it whole
// rather than freed under it. Windows only: the port's backend (CommPort_win.cpp) is built on
// it, as its pending read and its bounded calls are each one of these.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How an overlapped call ended: the bytes it moved and its error (0 for none), and whether it
// was cancelled here. A call that did not end is Ended false, Error what the system says of it.
struct TCallEnd {
  bool Ended;
  bool Cancelled;
  DWORD Got;
  DWORD Error;

  // Whether an ended call failed: its own cancel, at its bound, is no failure.
  bool Failed() const { return Error != 0 && !(Cancelled && Error == ERROR_OPERATION_ABORTED); }
};

// What one overlapped call lends the driver until the call has ended: its OVERLAPPED, the event
// that says it has ended, and the bytes it reads into or writes from. A call that the driver
// will not end is left to it whole (AbandonToDriver), never freed under it.
struct TOverlappedCall {
  HANDLE Event = nullptr;  // manual reset
  OVERLAPPED Overlapped{};
  std::vector<uint8_t> Bytes;

  TOverlappedCall() = default;
  TOverlappedCall(const TOverlappedCall&) = delete;
  TOverlappedCall& operator=(const TOverlappedCall&) = delete;
  ~TOverlappedCall() {
    if (Event != nullptr) CloseHandle(Event);
  }

  // The call block in slot, made first if there is none; null, with the system's error as the
  // last error, when no event could be had.
  static TOverlappedCall* In(std::unique_ptr<TOverlappedCall>& slot);

  // A fresh OVERLAPPED for the block's next call. ReadFile and WriteFile reset its event as
  // they begin, so nothing here does it again (under wine each would be one more round trip
  // to its server).
  OVERLAPPED& Begin();

  // Waits up to boundMs for the call; one still going then is cancelled, and the cancel is
  // given a second to take. A driver of a device that has gone may never end a call, cancelled
  // or not, and no caller waits for ever: a call that has not ended by then is the caller's to
  // give up on, its block left to the driver.
  TCallEnd Finish(HANDLE port, DWORD boundMs);
};

// Leaves a call that its driver would not end to that driver, charged to the device at path,
// until its event says the driver has let it go. Ports on any thread share the registry.
void AbandonToDriver(const std::string& path, std::unique_ptr<TOverlappedCall> call);

// Whether a call made on the device at path is still with its driver: until it is let go, an
// open that the device refuses is refused for that reason, not because another program has it.
bool DriverStillHolds(const std::string& path);
