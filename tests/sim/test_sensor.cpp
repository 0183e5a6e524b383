// The simulated device's rules that depend on time, driven with an injected clock: how the
// pulse count grows, when a run runs out of time, and the calibration figure a finish yields.
#include <gtest/gtest.h>

#include <vector>

#include "Sensor.h"

namespace {

struct TDevice {
  explicit TDevice(uint32_t speedKmh, uint32_t truePpk = 1000)
      : Sensor(TSensorSettings{true, false, speedKmh, truePpk}) {}

  uint8_t Send(std::vector<uint8_t> payload, TSimMillis now) {
    auto reply = Sensor.Handle(CmdRequest, payload.data(), payload.size(), now);
    return reply ? reply->Cmd : 0;
  }
  uint8_t Start(uint16_t metres, TSimMillis now) {
    return Send({SubStartManual, uint8_t(metres >> 8), uint8_t(metres)}, now);
  }
  uint8_t Finish(TSimMillis now) { return Send({SubFinish}, now); }

  TSimSensor Sensor;
};

TEST(SimSensor, TimeLimitIsTheTimeAtWalkingPaceButAtLeastAMinute) {
  const struct {
    uint16_t Metres, Seconds;
  } cases[] = {{10, 60}, {83, 60}, {84, 61}, {500, 360}, {2000, 1440}};
  for (const auto& c : cases)
    EXPECT_EQ(TSimSensor::TimeLimitFor(c.Metres), c.Seconds) << c.Metres << " m";
}

TEST(SimSensor, PulsesGrowWithTimeSpeedAndTheWheelsTrueFigure) {
  const struct {
    uint32_t SpeedKmh, TruePpk;
    TSimMillis Elapsed;
    uint16_t Pulses;
  } cases[] = {
      {36, 1000, 0, 0},  // 36 km/h is 10 m/s: one pulse every 100 ms at 1000/km
      {36, 1000, 99, 0},
      {36, 1000, 100, 1},
      {36, 1000, 59'999, 599},
      {50, 2500, 36'000, 1250},           // half a kilometre
      {0, 1000, 300'000, 0},              // the vehicle stands still
      {100'000, 1'000'000, 1000, 65535},  // the 16-bit counter stops at its top
  };
  for (const auto& c : cases) {
    TDevice d(c.SpeedKmh, c.TruePpk);
    ASSERT_EQ(d.Start(2000, 5000), RspAccepted);
    const TSensorStatus s = d.Sensor.Status(5000 + c.Elapsed);
    EXPECT_EQ(s.CurrentPulses, c.Pulses)
        << c.SpeedKmh << " km/h, " << c.TruePpk << "/km, " << c.Elapsed << " ms";
    EXPECT_EQ(s.InManualCalibration, 1);
  }
}

TEST(SimSensor, RunThatExceedsItsTimeLimitEndsUnfinishedWithItsCountFrozen) {
  TDevice d(36);
  ASSERT_EQ(d.Start(10, 1000), RspAccepted);  // 60 s allowed
  EXPECT_EQ(d.Sensor.Status(61'000).InManualCalibration, 1) << "the last allowed millisecond";

  const TSensorStatus over = d.Sensor.Status(61'001);
  EXPECT_EQ(over.InManualCalibration, 0);
  EXPECT_EQ(over.CurrentPulses, 600) << "counted up to the limit, not beyond";
  EXPECT_EQ(over.MetersToTravel, 10);
  EXPECT_EQ(over.TimeLimitSeconds, 60);
  EXPECT_EQ(d.Sensor.Status(500'000).CurrentPulses, 600);

  EXPECT_EQ(d.Finish(500'000), RspRefused) << "nothing left to finish";
  EXPECT_EQ(d.Sensor.Status(500'000).IsCalibrated, 0);
  EXPECT_EQ(d.Start(20, 500'000), RspAccepted) << "a new run can start";
  EXPECT_EQ(d.Sensor.Status(500'000).CurrentPulses, 0);
}

TEST(SimSensor, ExpiryIsNoticedByAnyRequestNotOnlyByStatus) {
  TDevice d(36);
  ASSERT_EQ(d.Start(10, 0), RspAccepted);
  EXPECT_EQ(d.Finish(60'001), RspRefused);
  EXPECT_EQ(d.Sensor.Status(60'001).IsCalibrated, 0);
}

TEST(SimSensor, FinishCalibratesWithThePulsesPerKilometreRounded) {
  const struct {
    uint32_t SpeedKmh;
    uint16_t Metres;
    TSimMillis Driven;
    uint8_t Reply;
    uint16_t Figure;  // 0: stays uncalibrated
  } cases[] = {
      {36, 500, 50'000, RspAccepted, 1000},   // exactly the distance: the wheel's own figure
      {36, 500, 60'000, RspAccepted, 1200},   // the operator stopped 100 m late
      {36, 300, 10'000, RspAccepted, 333},    // 333.3
      {36, 600, 100'000, RspAccepted, 1667},  // 1666.7
      {36, 2000, 100, RspAccepted, 1},        // 0.5 rounds up: one pulse never gives 0
      {36, 500, 99, RspRefused, 0},           // no pulse yet
      {360, 10, 6'550, RspAccepted, 65500},   // 655 pulses over 10 m: the largest that fits
      {360, 10, 6'560, RspRefused, 0},        // 656 pulses: 65600/km cannot be stored
      {36'000, 2000, 6'600, RspRefused, 0},   // 66000 pulses: the counter overflowed
  };
  for (const auto& c : cases) {
    TDevice d(c.SpeedKmh);
    ASSERT_EQ(d.Start(c.Metres, 0), RspAccepted);
    EXPECT_EQ(d.Finish(c.Driven), c.Reply) << c.Metres << " m after " << c.Driven << " ms";
    const TSensorStatus s = d.Sensor.Status(c.Driven + 10'000);
    EXPECT_EQ(s.InManualCalibration, 0) << "finish ends the run either way";
    EXPECT_EQ(s.IsCalibrated, c.Figure != 0);
    EXPECT_EQ(s.CalibrationPulses, c.Figure) << c.Metres << " m after " << c.Driven << " ms";
  }
}

TEST(SimSensor, FailedRunKeepsThePreviousCalibration) {
  TDevice d(36);
  ASSERT_EQ(d.Start(500, 0), RspAccepted);
  ASSERT_EQ(d.Finish(50'000), RspAccepted);
  ASSERT_EQ(d.Start(500, 60'000), RspAccepted);
  EXPECT_EQ(d.Finish(60'050), RspRefused);  // no pulse in 50 ms
  const TSensorStatus s = d.Sensor.Status(70'000);
  EXPECT_EQ(s.IsCalibrated, 1);
  EXPECT_EQ(s.CalibrationPulses, 1000);
}

}  // namespace
