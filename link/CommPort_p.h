// What each backend of TCommPort supplies to the part they share (CommPort.cpp). Private to
// link/: nothing outside the port class includes it.
#pragma once

#include <cstdint>

#include "CommPort.h"

// Applies port.Dcb to the open device over its driver's current settings. 0, or the system
// error of the refusal.
uint32_t ApplyDcb(TCommPort& port);

[[noreturn]] inline void Fail(TCommErrorCode code, uint32_t osError) {
  throw ECommError{code, osError};
}
