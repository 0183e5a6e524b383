// The workshop's limits as the settings give them: `[limits]` is the profile every station
// judges by unless `[station] profile` (or vestrel-cli's --profile) names a `[profiles.NAME]`.
// A named profile holds only its own keys: one with none judges nothing.
#pragma once

#include <optional>
#include <string>

#include "Settings.h"
#include "Verdict.h"

// The limits of the profile named (nothing: `[limits]`, under DefaultLimitsProfile); nothing
// when no file gives a `[profiles.NAME]` table of that name.
std::optional<TLimits> ProfileLimits(const TSettings& settings,
                                     const std::optional<std::string>& profile);

// The profile a station judges by: station.profile, or nothing for `[limits]`.
std::optional<std::string> StationProfile(const TSettings& settings);
