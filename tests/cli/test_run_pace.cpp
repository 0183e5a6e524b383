// How often a calibration run's status is asked, from the counts seen: the finish of an
// unattended run goes out soon after its target, and nothing polls faster than it must.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "RunPace.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TPaceCase {
  const char* Name;
  std::optional<uint32_t> Target;
  std::optional<uint16_t> PulsesBefore;  // the count before the latest, Between earlier
  Clock::duration Between;
  uint16_t Pulses;
  Clock::duration Expected;
};

// With a rate to go by, the next poll is due 0.3 s before the target is reached, no sooner
// than 0.1 s after this one and no later than a second.
const TPaceCase PaceCases[] = {
    {"NoTargetIsOnceASecond", std::nullopt, 90, 1s, 100, 1s},
    {"NoTargetFirstCountIsOnceASecond", std::nullopt, std::nullopt, 1s, 100, 1s},
    {"FirstCountIsSoon", 480, std::nullopt, 1s, 100, 200ms},
    {"StillCountIsOnceASecond", 480, 100, 1s, 100, 1s},
    {"FallingCountIsOnceASecond", 480, 100, 1s, 50, 1s},
    {"FarTargetIsOnceASecond", 480, 90, 1s, 100, 1s},
    // 10 pulses a second, 8 to go: due in 0.8 s, asked at 0.5 s.
    {"NearTargetIsJustBeforeIt", 480, 462, 1s, 472, 500ms},
    // 20 pulses a second, 20 to go: due in a second, asked at 0.7 s, the rate counted over a
    // second or over half of one.
    {"TheRateIsPulsesOverTime", 480, 440, 1s, 460, 700ms},
    {"TheRateOverHalfASecond", 480, 450, 500ms, 460, 700ms},
    {"CloserThanTheMarginIsTheShortestSpan", 480, 468, 1s, 478, 100ms},
    {"ATargetPassedIsTheShortestSpan", 480, 470, 1s, 490, 100ms},
};

void PrintTo(const TPaceCase& c, std::ostream* os) { *os << c.Name; }

class RunPace : public testing::TestWithParam<TPaceCase> {};

TEST_P(RunPace, NextPollFollowsTheCountsSeen) {
  const TPaceCase& c = GetParam();
  const Clock::time_point now = Clock::time_point{} + 1h;
  std::optional<TPulsesSeen> before;
  if (c.PulsesBefore) before = TPulsesSeen{now - c.Between, *c.PulsesBefore};
  const auto next = NextPollIn(c.Target, before, TPulsesSeen{now, c.Pulses});
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(next),
            std::chrono::duration_cast<std::chrono::milliseconds>(c.Expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, RunPace, testing::ValuesIn(PaceCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
