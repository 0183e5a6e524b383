// The simulator's rules as one table, each row played against a fresh vestrel-sim over its
// pseudo-terminal. A row is a list of requests with the reply each must get. "No reply" is
// shown by order: replies come one per answered request, so the next reply read must belong to
// the next request; every row ends with a status request for that reason.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "SimChild.h"
#include "SimRequests.h"

namespace {

enum class TWant { None, Accepted, Refused, Status };

struct TStep {
  std::vector<uint8_t> Bytes;
  TWant Want;
  // Used only when Want is Status; the other kinds of step leave it zeroed and it is not looked
  // at.
  TSensorStatus Status{};
};

struct TRuleCase {
  const char* Name;
  std::vector<std::string> Options;
  std::vector<TStep> Steps;
};

// The distance goes out high byte first: 500 becomes 0x01, 0xF4. Nothing is range-checked here, so
// rows can send distances the device must refuse.
std::vector<uint8_t> Start(uint16_t m) {
  return Request({SubStartManual, uint8_t(m >> 8), uint8_t(m)});
}
std::vector<uint8_t> Forced(uint16_t v) {
  return Request({SubForcedConfig, uint8_t(v >> 8), uint8_t(v)});
}
const std::vector<uint8_t> Finish = Request({SubFinish});
const std::vector<uint8_t> Stop = Request({SubStop});
// These frames and Fresh below are copied into RuleCases during static initialization, which
// follows the order of definition in a file, so they must stay above the table.
const std::vector<uint8_t> Status = StatusRequest();

std::vector<uint8_t> WithBadCrc(std::vector<uint8_t> f) {
  // The second byte from the end is the last checksum byte. Start, length and end bytes stay as
  // they were, so the checksum alone gives the receiver a reason to drop the frame.
  f[f.size() - 2] ^= 0x01;
  return f;
}

TStep Acc(std::vector<uint8_t> b) { return {std::move(b), TWant::Accepted}; }
TStep Ref(std::vector<uint8_t> b) { return {std::move(b), TWant::Refused}; }
TStep Silent(std::vector<uint8_t> b) { return {std::move(b), TWant::None}; }

// Status fields in record order: odometer, calibrated, figure, run, pulses, metres, limit.
TStep Shows(uint8_t odo, uint8_t cal, uint16_t fig, uint8_t run, uint16_t pulses, uint16_t m,
            uint16_t limit) {
  return {Status, TWant::Status, TSensorStatus{odo, cal, fig, run, pulses, m, limit}};
}
const TStep Fresh = Shows(1, 0, 0, 0, 0, 0, 0);

// Comparing records as text makes one failed expectation show all seven fields of both.
// std::to_string also prints the 8-bit fields as numbers, where a stream would print them as
// characters.
std::string Show(const TSensorStatus& s) {
  return "odo " + std::to_string(s.IsOdometer) + " cal " + std::to_string(s.IsCalibrated) +
         " fig " + std::to_string(s.CalibrationPulses) + " run " +
         std::to_string(s.InManualCalibration) + " pulses " + std::to_string(s.CurrentPulses) +
         " m " + std::to_string(s.MetersToTravel) + " limit " + std::to_string(s.TimeLimitSeconds);
}

// The vehicle stands still (--speed 0) unless a row says otherwise, so counts are exact.
const TRuleCase RuleCases[] = {
    {"status of a fresh device", {}, {Fresh}},
    {"start at 10 m, the shortest", {}, {Acc(Start(10)), Shows(1, 0, 0, 1, 0, 10, 60)}},
    {"start at 2000 m, the longest", {}, {Acc(Start(2000)), Shows(1, 0, 0, 1, 0, 2000, 1440)}},
    {"start below 10 m", {}, {Ref(Start(9)), Ref(Start(0)), Fresh}},
    {"start above 2000 m", {}, {Ref(Start(2001)), Ref(Start(65535)), Fresh}},
    {"start during a run leaves the run as it is",
     {},
     {Acc(Start(500)), Ref(Start(100)), Shows(1, 0, 0, 1, 0, 500, 360)}},
    {"start on a sensor not configured as odometer",
     {"--not-odometer"},
     {Ref(Start(500)), Shows(0, 0, 0, 0, 0, 0, 0)}},
    {"cancel with no run", {}, {Ref(Stop), Fresh}},
    {"cancel during a run ends it",
     {},
     {Acc(Start(500)), Acc(Stop), Ref(Stop), Shows(1, 0, 0, 0, 0, 500, 360)}},
    {"finish with no run", {}, {Ref(Finish), Fresh}},
    {"finish with no pulse counted refuses and ends the run",
     {},
     {Acc(Start(500)), Ref(Finish), Shows(1, 0, 0, 0, 0, 500, 360), Acc(Start(20)),
      Shows(1, 0, 0, 1, 0, 20, 60)}},
    {"forced configuration at its bounds",
     {},
     {Acc(Forced(1)), Shows(1, 1, 1, 0, 0, 0, 0), Acc(Forced(65535)),
      Shows(1, 1, 65535, 0, 0, 0, 0)}},
    {"forced configuration of 0", {}, {Ref(Forced(0)), Fresh}},
    {"forced configuration during a run keeps the run",
     {},
     {Acc(Start(500)), Acc(Forced(1000)), Shows(1, 1, 1000, 1, 0, 500, 360)}},
    {"short payloads are refused, not read past",
     {},
     {Ref(Request({SubStartManual, 0x01})), Ref(Request({SubForcedConfig})), Fresh}},
    {"--refuse-all refuses every operation but still reports",
     {"--refuse-all"},
     {Ref(Start(500)), Ref(Forced(1000)), Ref(Stop), Ref(Finish), Fresh}},
    {"bad checksum gets no reply and changes nothing",
     {},
     {Silent(WithBadCrc(Status)), Silent(WithBadCrc(Start(500))), Fresh}},
    {"unknown command or sub-command gets no reply",
     {},
     {Silent(Frame(0x41, {SubStatus})), Silent(Frame(RspAccepted, {})), Silent(Request({6})),
      Silent(Request({0})), Silent(Request({})), Fresh}},
    {"bytes between frames are skipped", {}, {Silent({0x00, 0x11, 0x13, FrameEnd, 0x40}), Fresh}},
};

// GoogleTest finds this overload by argument type and prints the row's name in failures instead of
// a dump of the struct's bytes.
void PrintTo(const TRuleCase& c, std::ostream* os) { *os << c.Name; }

class SimRules : public testing::TestWithParam<TRuleCase> {};

TEST_P(SimRules, RepliesAsTheDeviceDoes) {
  const TRuleCase& c = GetParam();
  std::vector<std::string> options{"--speed", "0"};
  // The row's options come after the default speed, and the last of an option given twice counts,
  // so a row may set its own speed.
  options.insert(options.end(), c.Options.begin(), c.Options.end());
  TSimChild sim(options);
  const std::string port = sim.PortLine();
  ASSERT_FALSE(port.empty()) << sim.Stderr();
  TTestPort line(port);

  const std::vector<TStep>& steps = c.Steps;
  // A silent step is judged only by the reply read after it, so a row ending in one would prove
  // nothing about it.
  ASSERT_EQ(steps.back().Want, TWant::Status) << "a row ends with a status request";
  for (size_t i = 0; i < steps.size(); ++i) {
    const TStep& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    line.Send(step.Bytes);
    // No waiting for silence here. If a Start with a bad checksum were answered after all, its
    // RspAccepted would be read in place of the status reply the next answered step expects.
    if (step.Want == TWant::None) continue;
    const auto reply = line.ReadFrame();
    ASSERT_TRUE(reply) << "no reply";
    switch (step.Want) {
      case TWant::Accepted:
        EXPECT_EQ(reply->Cmd, RspAccepted);
        break;
      case TWant::Refused:
        EXPECT_EQ(reply->Cmd, RspRefused);
        break;
      // Only Status gets here, as None has already skipped the rest of the loop. The command and
      // size are asserted before any payload byte is indexed.
      default: {
        ASSERT_EQ(reply->Cmd, RspStatus);
        ASSERT_EQ(reply->Payload.size(), StatusRecordSize);
        TSensorStatus s;
        ASSERT_TRUE(DecodeStatus(reply->Payload.data(), reply->Payload.size(), s));
        // These two bytes must be 0 in every row, including those with a figure of 65535 or a run
        // of 2000 m.
        EXPECT_EQ(reply->Payload[1], 0);
        EXPECT_EQ(reply->Payload[2], 0);
        EXPECT_EQ(Show(s), Show(step.Status));
      }
    }
    // Accepted and refused replies carry nothing but their command.
    if (reply->Cmd != RspStatus) {
      EXPECT_TRUE(reply->Payload.empty());
    }
  }
  EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Table, SimRules, testing::ValuesIn(RuleCases),
                         [](const testing::TestParamInfo<TRuleCase>& info) {
                           std::string name;
                           // GoogleTest allows only letters, digits and underscores in test names,
                           // so "cancel with no run" becomes cancel_with_no_run. Names must stay
                           // unique after this mapping. The cast matters because isalnum is
                           // undefined for negative char values.
                           for (const char* p = info.param.Name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The one rule that needs the vehicle moving: the figure comes from the pulses really counted,
// and those stop at the finish.
TEST(SimRun, FinishTurnsTheCountedPulsesIntoTheFigure) {
  // 36000 km/h is 10 m per millisecond, and at 1000 pulses/km each metre is one pulse. The figure
  // for 500 m is twice the count, so the finish must come within about 3.2 s, before it outgrows
  // 16 bits.
  TSimChild sim({"--speed", "36000"});  // ten pulses a millisecond
  TTestPort line(sim.PortLine());
  line.Send(Start(500));
  ASSERT_EQ(line.ReadFrame()->Cmd, RspAccepted);

  auto pulses = [&] {
    line.Send(Status);
    const auto r = line.ReadFrame();
    TSensorStatus s;
    EXPECT_TRUE(r && DecodeStatus(r->Payload.data(), r->Payload.size(), s));
    return s;
  };
  const uint16_t first = pulses().CurrentPulses;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const TSensorStatus later = pulses();
  EXPECT_EQ(later.InManualCalibration, 1);
  // At least 200 pulses fall due in 20 ms; asking for half of that leaves a wide margin.
  EXPECT_GE(later.CurrentPulses, first + 100) << "20 ms at ten pulses a millisecond";

  line.Send(Finish);
  ASSERT_EQ(line.ReadFrame()->Cmd, RspAccepted);
  const TSensorStatus done = pulses();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const TSensorStatus after = pulses();
  EXPECT_EQ(done.InManualCalibration, 0);
  EXPECT_EQ(done.IsCalibrated, 1);
  // The vehicle keeps moving between the last status and the finish, so the final count may be
  // higher than the one read before, but not lower.
  EXPECT_GE(done.CurrentPulses, later.CurrentPulses);
  EXPECT_EQ(after.CurrentPulses, done.CurrentPulses) << "the count stops with the run";
  // Pulses per kilometre, rounded by adding half the divisor: 700 pulses over 500 m give (700000 +
  // 250) / 500 = 1400. Both numbers come from the same status, so the check holds however long the
  // run really took.
  EXPECT_EQ(done.CalibrationPulses, (done.CurrentPulses * 1000 + 250) / 500);
}

}  // namespace
