// What the files of TCommandRun share: its clock, how many times an unanswered status is asked,
// and the requests more than one of them sends. Private to cli/: only the files that define
// TCommandRun's methods include it.
#pragma once

#include <chrono>

#include "CommandRun.h"
#include "Commands.h"

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A poll that goes unanswered is asked again, up to this many times in all, before the run is
// given up: a lost reply is no reason to leave a device in a run.
inline constexpr int StatusAttempts = 3;

inline constexpr auto CancelRequest = OneByteRequest(SubStop);
inline constexpr auto FinishRequest = OneByteRequest(SubFinish);
