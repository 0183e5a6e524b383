// The workshop's limits a run of vestrel-cli judges by, from the settings: the profile
// --profile names, else the one station.profile names, else [limits]. Loaded before the port is
// looked for, so that nothing is sent when they cannot be, or when the command as given would
// break them before the device is asked anything.
#pragma once

#include "CommandRun.h"

// Fills options.Limits from options.Settings, which LoadCliSettings has read. ExitOk, or the
// exit status once what was wrong has been said: a usage error for a --profile no file gives,
// or for a run shorter than min_metres or a --finish-after-pulses below what
// max_resolution_percent needs.
int LimitsInForce(TCliOptions& options, TOutput& out);
