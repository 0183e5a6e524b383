// The Win32 TCommPort where no device answers: port names, a closed port, and opens that fail
// before or after the handle was had.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "CommPort.h"
#include "Thrown.h"

namespace {

TEST(DevicePathWin, EveryNameReachesTheDeviceNamespace) {
  const struct {
    std::string Name, Path;
  } cases[] =
      {
          {"COM1", R"(\\.\COM1)"},        {"COM9", R"(\\.\COM9)"},
          {"COM10", R"(\\.\COM10)"},  // opens only through \\.\ .
          {"COM14", R"(\\.\COM14)"},      {"com3", R"(\\.\com3)"},
          {R"(\\.\COM5)", R"(\\.\COM5)"}, {"", ""},
      };
  for (const auto& c : cases) EXPECT_EQ(DevicePath(c.Name), c.Path) << c.Name;
}

TEST(CommPortWin, ClosedPortRefusesIoAndKeepsSettingsForLater) {
  TCommPort port;
  EXPECT_FALSE(port.Opened);
  EXPECT_EQ(port.Handle, NullPortHandle);
  EXPECT_EQ(port.PortName, "COM1");
  EXPECT_EQ(Thrown([&] { port.BytesAvailable(); }).Code, ceNotOpen);
  EXPECT_EQ(Thrown([&] { port.ReadByte(); }).Code, ceNotOpen);
  const uint8_t byte = 0x55;
  EXPECT_EQ(Thrown([&] { port.Write(&byte, 1); }).Code, ceNotOpen);
  EXPECT_EQ(Thrown([&] { port.Write(&byte, 0); }).Code, ceNotOpen);  // closed comes first
  port.Close();                                                      // nothing to close: no error

  port.SetBaudRate(115200);
  port.SetByteSize(7);
  port.SetParity(2);
  port.SetStopBits(2);
  EXPECT_EQ(port.Dcb.BaudRate, 115200u);
  EXPECT_EQ(port.Dcb.ByteSize, 7);
  EXPECT_EQ(port.Dcb.Parity, 2);
  EXPECT_EQ(port.Dcb.StopBits, 2);
}

// No such port, no name, a name with a NUL in it: CreateFileA's refusal (or ours) is ceOpen,
// and the port stays closed with no handle.
TEST(CommPortWin, OpenFailuresLeaveThePortClosed) {
  const struct {
    std::string Name;
    uint32_t OSError;  // 0: whatever the system says
  } cases[] = {
      {"COM250", ERROR_FILE_NOT_FOUND},
      {"", 0},
      {std::string("COM5\0X", 6), ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    TCommPort port;
    port.SetPortName(c.Name);
    const ECommError e = Thrown([&] { port.Open(); });
    EXPECT_EQ(e.Code, ceOpen) << c.Name;
    if (c.OSError != 0) {
      EXPECT_EQ(e.OSError, c.OSError) << c.Name;
    }
    EXPECT_NE(e.OSError, 0u) << c.Name;
    EXPECT_FALSE(port.Opened);
    EXPECT_EQ(port.Handle, NullPortHandle);
  }
}

// NUL opens but is no serial line: the first communications call fails, the handle is closed
// before the error leaves Open, and the same name can be tried again at once.
TEST(CommPortWin, DeviceThatIsNoSerialLineIsClosedAgain) {
  TCommPort port;
  port.SetPortName("NUL");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ECommError e = Thrown([&] { port.Open(); });
    EXPECT_EQ(e.Code, ceGetState);
    EXPECT_NE(e.OSError, 0u);
    EXPECT_FALSE(port.Opened);
    EXPECT_EQ(port.Handle, NullPortHandle);
  }
}

}  // namespace
