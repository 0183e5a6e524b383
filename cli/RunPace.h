// How often a calibration run's status is asked: once a second, and more often as an unattended
// run's pulse target comes near, so that the finish goes out within about two of the shorter
// spans of the count being reached. Pure arithmetic on the counts seen, no clock read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

inline constexpr auto PollEvery = std::chrono::seconds(1);
// Near a pulse target the status is asked this often.
inline constexpr auto NearPollEvery = std::chrono::milliseconds(100);

// One status of the run: when it came and the pulses it counted.
struct TPulsesSeen {
  std::chrono::steady_clock::time_point At;
  uint16_t Pulses;
};

// The wait from the status just seen (latest) to the next one. Without a target, or while the
// count does not grow, a second; with a target and only one count so far, soon, in case the
// target is close; else, at the rate of the last two counts, a little before the target is
// reached, between NearPollEvery and a second.
std::chrono::steady_clock::duration NextPollIn(std::optional<uint32_t> targetPulses,
                                               const std::optional<TPulsesSeen>& before,
                                               const TPulsesSeen& latest);
