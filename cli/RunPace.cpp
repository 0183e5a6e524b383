#include "RunPace.h"

#include <algorithm>

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

Clock::duration NextPollIn(std::optional<uint32_t> targetPulses,
                           const std::optional<TPulsesSeen>& before, const TPulsesSeen& latest) {
  if (!targetPulses) return PollEvery;
  if (!before) return NearPollEvery * 2;
  if (latest.Pulses <= before->Pulses) return PollEvery;
  const double rate = (latest.Pulses - before->Pulses) / Seconds(latest.At - before->At).count();
  const Seconds eta((static_cast<double>(*targetPulses) - latest.Pulses) / rate);
  return std::clamp(std::chrono::duration_cast<Clock::duration>(eta - 3 * NearPollEvery),
                    Clock::duration(NearPollEvery), Clock::duration(PollEvery));
}
