// The Win32 TCommPort on a COM port that wine maps to the simulated sensor's pseudo-terminal
// (VESTREL_TEST_PORT names it). The simulator is the device: what it answers shows that bytes
// crossed the line both ways unchanged.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "CommPort.h"
#include "Commands.h"
#include "Frame.h"
#include "Receiver.h"
#include "Thrown.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string TestPort() {
  const char* name = std::getenv("VESTREL_TEST_PORT");
  return name != nullptr ? name : "";
}

class CommPortSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestPort().empty()) << "VESTREL_TEST_PORT names no COM port";
    Port.SetPortName(TestPort());
    Port.SetBaudRate(LineBaudRate);
    Port.SetByteSize(LineByteSize);
    Port.SetParity(LineParity);
    Port.SetStopBits(LineStopBits);
  }

  DCB DriverState() {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    EXPECT_TRUE(GetCommState(Port.Handle, &dcb)) << GetLastError();
    return dcb;
  }

  // Polls until `want` bytes wait at the port or two seconds pass; returns the last count.
  uint32_t WaitForBytes(uint32_t want) {
    const auto deadline = Clock::now() + 2s;
    uint32_t n = 0;
    while ((n = Port.BytesAvailable()) < want && Clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return n;
  }

  // One request out, the device's reply in, through the receiver as the window runs it.
  TRxFrame Exchange(const std::vector<uint8_t>& payload) {
    SendFrame(Port, payload.data(), static_cast<uint8_t>(payload.size()), CmdRequest);
    TFrameReceiver rx;
    TRxFrame frame;
    const auto deadline = Clock::now() + 2s;
    while (!RxTick(rx, Port, frame) && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return frame;
  }

  TCommPort Port;
};

// What Open asks of the driver is what the driver then holds, for the line every connection
// uses and for settings stored while closed; setters on an open port reach it at once.
TEST_F(CommPortSim, OpenAppliesTheStoredSettingsAndTheTimeouts) {
  // Linux keeps a pseudo-terminal at 8 bits, no parity, so only rate and stop bits vary here.
  const TDcb lines[] = {FixedLine, {28, 9600, 8, 0, 2}};
  for (const TDcb& line : lines) {
    Port.SetBaudRate(line.BaudRate);
    Port.SetByteSize(line.ByteSize);
    Port.SetParity(line.Parity);
    Port.SetStopBits(line.StopBits);
    Port.Open();
    ASSERT_TRUE(Port.Opened);
    const DCB dcb = DriverState();
    EXPECT_EQ(dcb.BaudRate, line.BaudRate);
    EXPECT_EQ(dcb.ByteSize, line.ByteSize);
    EXPECT_EQ(dcb.Parity, line.Parity);
    EXPECT_EQ(dcb.StopBits, line.StopBits);
    EXPECT_EQ(Port.Dcb.DCBlength, 28u);

    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(Port.Handle, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 15u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 250u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 250u);

    const TPortHandle handle = Port.Handle;
    Port.Open();  // already open: nothing is re-read or reopened
    EXPECT_EQ(Port.Handle, handle);
    EXPECT_EQ(Thrown([&] { Port.SetPortName("COM1"); }).Code, cePortNameWhileOpen);
    EXPECT_EQ(Port.PortName, TestPort());

    Port.SetBaudRate(57600);
    EXPECT_EQ(DriverState().BaudRate, 57600u);
    Port.Close();
    EXPECT_FALSE(Port.Opened);
    Port.Close();  // closed: no error
  }
}

TEST_F(CommPortSim, RefusedSettingKeepsThePreviousValue) {
  Port.Open();
  const ECommError e = Thrown([&] { Port.SetByteSize(3); });
  EXPECT_EQ(e.Code, ceByteSize);
  EXPECT_NE(e.OSError, 0u);
  EXPECT_EQ(Port.Dcb.ByteSize, LineByteSize);
  EXPECT_EQ(DriverState().ByteSize, LineByteSize);
}

// A status request and a start request out, the device's status record and acceptance back:
// every byte of both frames crossed unchanged, or the checksum would have failed.
TEST_F(CommPortSim, RequestsAndRepliesCrossTheLine) {
  Port.Open();
  const TRxFrame status = Exchange({SubStatus});
  ASSERT_EQ(status.Result, RspStatus);
  TSensorStatus s;
  ASSERT_TRUE(DecodeStatus(status.Payload, status.Length, s));
  EXPECT_EQ(s.IsOdometer, 1);

  uint8_t start[3];
  const size_t n = StartManualPayload(500, start);
  EXPECT_EQ(Exchange({start, start + n}).Result, RspAccepted);
  const TRxFrame running = Exchange({SubStatus});
  ASSERT_TRUE(DecodeStatus(running.Payload, running.Length, s));
  EXPECT_EQ(s.InManualCalibration, 1);
  EXPECT_EQ(s.MetersToTravel, 500);
  EXPECT_EQ(Exchange({SubStop}).Result, RspAccepted);
}

// BytesAvailable counts the reply waiting in the driver's queue; reading it empties the queue.
TEST_F(CommPortSim, BytesAvailableCountsTheWaitingReply) {
  Port.Open();
  EXPECT_EQ(Port.BytesAvailable(), 0u);
  const std::vector<uint8_t> request = EncodeFrame(CmdRequest, {SubStatus});
  Port.Write(request.data(), static_cast<uint32_t>(request.size()));
  const uint32_t replySize = StatusRecordSize + 6;
  ASSERT_EQ(WaitForBytes(replySize), replySize);
  EXPECT_EQ(Port.ReadByte(), FrameStart);
  for (uint32_t i = 1; i < replySize; ++i) Port.ReadByte();
  EXPECT_EQ(Port.BytesAvailable(), 0u);
}

// With nothing on the way, a read ends at its timeout (1 ms per byte plus 250 ms) with 0.
TEST_F(CommPortSim, ReadWithNothingWaitingEndsAtItsTimeout) {
  Port.Open();
  ASSERT_EQ(Port.BytesAvailable(), 0u);
  const auto start = Clock::now();
  EXPECT_EQ(Port.ReadByte(), 0);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
}

// The device unplugged while the port is open: a read just times out, so it is the status
// query that must report it. The run's with-sim.sh kills the simulator once asked to.
TEST_F(CommPortSim, UnpluggedDeviceFailsBytesAvailable) {
  const char* unplug = std::getenv("VESTREL_UNPLUG_FILE");
  ASSERT_NE(unplug, nullptr) << "VESTREL_UNPLUG_FILE is not set";
  Port.Open();
  EXPECT_EQ(Port.BytesAvailable(), 0u);
  std::FILE* f = std::fopen(unplug, "w");
  ASSERT_NE(f, nullptr) << unplug;
  std::fclose(f);

  const auto deadline = Clock::now() + 20s;
  ECommError failure{};
  bool failed = false;
  while (!failed && Clock::now() < deadline) {
    try {
      Port.BytesAvailable();
      std::this_thread::sleep_for(10ms);
    } catch (const ECommError& e) {
      failure = e;
      failed = true;
    }
  }
  ASSERT_TRUE(failed) << "BytesAvailable never reported the lost device";
  EXPECT_EQ(failure.Code, ceStatus);
  EXPECT_TRUE(IsDeviceGone(failure)) << failure.OSError;
  std::printf("lost device: ceStatus with system error %u\n", failure.OSError);
  Port.Close();
  EXPECT_FALSE(Port.Opened);
}

}  // namespace
