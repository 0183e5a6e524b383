// What the whole-system tests share beyond the common support.
#pragma once

#include <cstdint>

#include "SimChild.h"
#include "WindowTestSupport.h"  // TPty, TTempDir, the line's frames, WaitUntil

// The resident memory of this process, in bytes, from /proc/self/status.
int64_t ResidentBytes();
