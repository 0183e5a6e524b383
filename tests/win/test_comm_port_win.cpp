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
    SendRequest(Port, payload);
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

    // The read kept pending waits for its byte however long it takes: the driver's read
    // timeouts are 0 and the class keeps its own bounds; writes keep the driver's.
    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(Port.Handle, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 250u);
    EXPECT_EQ(Port.Timeouts.ReadTotalTimeoutConstant, 250u);
    EXPECT_EQ(Port.Timeouts.ReadTotalTimeoutMultiplier, 1u);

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

  const auto start = StartManualRequest(500);
  EXPECT_EQ(Exchange({start.begin(), start.end()}).Result, RspAccepted);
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

// A port an earlier program left with XON/XOFF both ways, RTS/CTS and DSR flow control, error
// and null replacement and abort-on-error: Open makes the raw line, and the flow-control
// bytes 0x11 and 0x13 cross it both ways inside frames (a forced figure of 0x1113 out, the
// status record carrying it back).
TEST_F(CommPortSim, OpenClearsWhatAnEarlierProgramLeftInTheDriver) {
  {
    const HANDLE h = CreateFileA(DevicePath(TestPort()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.fOutX = dcb.fInX = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fDsrSensitivity = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fErrorChar = dcb.fNull = dcb.fAbortOnError = TRUE;
    ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    DCB left{};
    left.DCBlength = sizeof(left);
    ASSERT_TRUE(GetCommState(h, &left));
    EXPECT_TRUE(left.fOutX && left.fInX) << "the driver did not take XON/XOFF: nothing to clear";
    CloseHandle(h);
  }

  Port.Open();
  const DCB dcb = DriverState();
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_FALSE(dcb.fOutX || dcb.fInX);
  EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fDsrSensitivity);
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_FALSE(dcb.fErrorChar || dcb.fNull || dcb.fAbortOnError);

  const auto force = ForcedConfigRequest(0x1113);
  ASSERT_EQ(Exchange({force.begin(), force.end()}).Result, RspAccepted);
  const TRxFrame status = Exchange({SubStatus});
  ASSERT_EQ(status.Result, RspStatus);
  TSensorStatus s;
  ASSERT_TRUE(DecodeStatus(status.Payload, status.Length, s));
  EXPECT_EQ(s.CalibrationPulses, 0x1113);
}

// The read kept pending: its event is what a program waits on, signalled once a reply waits
// and not before; the wait ends with the reply or at its time; a wake-up with nothing new
// (the event set by someone else) changes nothing; closing with the read in flight and
// opening again reads the next reply from its first byte.
TEST_F(CommPortSim, TheReadKeptPendingWakesTheWaiterAndEndsWithTheConnection) {
  Port.Open();
  const HANDLE event = Port.InputHandle();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(Port.WaitForInput(0));
  EXPECT_FALSE(Port.WaitForInput(30));

  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(Port.BytesAvailable(), 0u);
  EXPECT_FALSE(Port.WaitForInput(30));

  const std::vector<uint8_t> request = EncodeFrame(CmdRequest, {SubStatus});
  Port.Write(request.data(), static_cast<uint32_t>(request.size()));
  EXPECT_TRUE(Port.WaitForInput(5000));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  const uint32_t replySize = StatusRecordSize + 6;
  ASSERT_EQ(WaitForBytes(replySize), replySize);
  for (uint32_t i = 0; i < replySize; ++i) Port.ReadByte();
  EXPECT_EQ(Port.BytesAvailable(), 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the next read is in flight";

  for (int round = 0; round < 3; ++round) {
    Port.Close();
    EXPECT_EQ(Port.InputHandle(), nullptr);
    Port.Open();
    Port.Write(request.data(), static_cast<uint32_t>(request.size()));
    ASSERT_TRUE(Port.WaitForInput(5000));
    EXPECT_EQ(Port.ReadByte(), FrameStart) << "round " << round;
    for (uint32_t i = 1; i < replySize; ++i) Port.ReadByte();
  }
  EXPECT_EQ(Exchange({SubStatus}).Result, RspStatus);
}

// Opened and closed over and over, each time with the read kept pending in flight at the close:
// each close lets the device go at once, so that the next open is not refused, and each
// connection is whole.
TEST_F(CommPortSim, OpenAndCloseOverAndOverLeaveThePortSound) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Port.Open();
    ASSERT_TRUE(Port.Opened);
    ASSERT_EQ(Exchange({SubStatus}).Result, RspStatus);
    Port.Close();
    ASSERT_FALSE(Port.Opened);
  }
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

// The device unplugged while the port is open: the read kept pending ends with the failure,
// its event wakes the waiter, and BytesAvailable reports it, again at every later call: the
// failed read is not started again. Which call notices first is the driver's timing (under
// wine ClearCommError may fail before the read has ended), but from the first report on every
// call says the device has gone. The run's with-sim.sh kills the simulator once asked to.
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
  EXPECT_TRUE(IsDeviceGone(failure)) << failure.Code << " " << failure.OSError;
  std::printf("lost device: code %d with system error %u\n", failure.Code, failure.OSError);
  // Until the read has ended too, a call may still see the line's own failure; after it, the
  // read's failure, the same every time.
  ECommError readFailure{};
  while (Clock::now() < deadline) {
    readFailure = Thrown([&] { Port.BytesAvailable(); });
    EXPECT_TRUE(IsDeviceGone(readFailure)) << readFailure.Code << " " << readFailure.OSError;
    if (readFailure.Code == ceRead) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(readFailure.Code, ceRead) << "the pending read never ended with the failure";
  EXPECT_TRUE(Port.WaitForInput(0)) << "the failure is news to a waiter";
  for (int again = 0; again < 3; ++again) {
    const ECommError e = Thrown([&] { Port.BytesAvailable(); });
    EXPECT_EQ(e.Code, readFailure.Code);
    EXPECT_EQ(e.OSError, readFailure.OSError);
  }
  EXPECT_EQ(Thrown([&] { Port.ReadByte(); }).Code, ceRead);
  Port.Close();
  EXPECT_FALSE(Port.Opened);
}

}  // namespace
