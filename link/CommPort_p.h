// What each backend of TCommPort supplies to the part they share (CommPort.cpp). Private to
// link/: nothing outside the port class includes it.
#pragma once

#include <cstdint>
#include <vector>

#include "CommPort.h"

// Applies port.Dcb to the open device over its driver's current settings. 0, or the system
// error of the refusal.
uint32_t ApplyDcb(TCommPort& port);

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The one-byte overlapped read the Windows port keeps pending while it is open (its event is
// what a program waits on), and what became of it. The byte it brings is the first one served;
// what waited in the driver behind it is then read in one call and served from Ahead, so that
// a frame costs one wake-up and a few calls rather than several calls a byte.
struct TPendingRead {
  enum TState : uint8_t {
    Idle,     // nothing in flight: the next call that needs one starts it
    Pending,  // in flight; its event is signalled once it completes
    Held,     // completed with Byte, not yet served
    Failed,   // completed with Error; never started again on that handle
  };
  HANDLE Event = nullptr;      // manual reset, the pending read's
  HANDLE CallEvent = nullptr;  // manual reset, each bounded call's (a write, a read ahead)
  OVERLAPPED Overlapped{};
  TState State = Idle;
  uint8_t Byte = 0;
  DWORD Error = 0;
  std::vector<uint8_t> Ahead;  // read, not yet served; no read is pending meanwhile
  size_t AheadPos = 0;

  size_t AheadLeft() const { return Ahead.size() - AheadPos; }
  ~TPendingRead();
};
#endif

[[noreturn]] inline void Fail(TCommErrorCode code, uint32_t osError) {
  throw ECommError{code, osError};
}
