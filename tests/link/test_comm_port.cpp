// TCommPort against real pseudo-terminals: the slave end stands for the device's serial line,
// the master end for the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "CommPort.h"
#include "Pty.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

size_t OpenFdCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

termios Attr(int fd) {
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0) << std::strerror(errno);
  return t;
}

void SetAttr(int fd, const termios& t) { ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0); }

void ExpectSameAttr(const termios& a, const termios& b) {
  EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
  EXPECT_EQ(cfgetispeed(&a), cfgetispeed(&b));
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
}

bool Exclusive(int fd) {
  int on = -1;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
  return on != 0;
}

template <typename F>
std::optional<ECommError> ErrorOf(F&& call) {
  try {
    call();
  } catch (const ECommError& e) {
    return e;
  }
  return std::nullopt;
}

// Whether call throws an ECommError with this code and, unless osError is -1, this errno.
template <typename F>
::testing::AssertionResult Fails(F&& call, uint8_t code, int osError) {
  const auto e = ErrorOf(call);
  if (!e) return ::testing::AssertionFailure() << "no ECommError thrown";
  if (e->Code != code)
    return ::testing::AssertionFailure() << "code " << int(e->Code) << ", expected " << int(code);
  if (osError >= 0 && e->OSError != uint32_t(osError))
    return ::testing::AssertionFailure()
           << "OSError " << e->OSError << " (" << std::strerror(int(e->OSError)) << "), expected "
           << osError;
  return ::testing::AssertionSuccess();
}

Bytes AllByteValues() {
  Bytes b(256);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i);
  return b;
}

Bytes RandomBytes(size_t n) {
  std::mt19937 gen(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(byte(gen));
  return b;
}

class CommPortTest : public ::testing::Test {
 protected:
  void SetUp() override { port.SetPortName(pty.Path()); }

  // What the window does: the fixed line settings, then Open.
  static void OpenLine(TCommPort& p) {
    p.SetBaudRate(LineBaudRate);
    p.SetByteSize(LineByteSize);
    p.SetParity(LineParity);
    p.SetStopBits(LineStopBits);
    p.Open();
  }

  // Reads as the frame receiver does: only what BytesAvailable reports.
  Bytes ReadPort(size_t n) {
    Bytes got;
    const int64_t giveUp = NowMs() + 10000;
    while (got.size() < n && NowMs() < giveUp) {
      for (uint32_t k = port.BytesAvailable(); k > 0 && got.size() < n; --k)
        got.push_back(port.ReadByte());
      std::this_thread::sleep_for(1ms);
    }
    return got;
  }

  TPty pty{TPtyLine::AsDriverMakesIt};  // declared first: outlives the port
  TCommPort port;
};

// ---- Names ---------------------------------------------------------------------------------

TEST(DevicePathTest, MapsPortNames) {
  const struct {
    std::string name, path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"COM14", "/dev/ttyS13"},
      {"com3", "/dev/ttyS2"},
      {"cOm10", "/dev/ttyS9"},
      {"COM0", "/dev/COM0"},  // there is no COM0: just a name
      {"COM", "/dev/COM"},
      {"COM1a", "/dev/COM1a"},
      {"COM-1", "/dev/COM-1"},
      {"COM99999999999999999999", "/dev/COM99999999999999999999"},  // too big for a number
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/pts/3", "/dev/pts/3"},
      {"./COM1", "./COM1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DevicePath(c.name), c.path) << '"' << c.name << '"';
}

TEST_F(CommPortTest, SetPortNameOnlyWhileClosed) {
  port.SetPortName(port.PortName);  // assigning the name to itself keeps it
  EXPECT_EQ(port.PortName, pty.Path());
  OpenLine(port);
  // No system call failed: the thread's last error (someone else's) is not the reason.
  errno = EBUSY;
  EXPECT_TRUE(Fails([&] { port.SetPortName("COM2"); }, cePortNameWhileOpen, 0));
  EXPECT_EQ(port.PortName, pty.Path());
  port.Close();
  port.SetPortName("COM2");
  EXPECT_EQ(port.PortName, "COM2");
}

// ---- Lifecycle -----------------------------------------------------------------------------

TEST_F(CommPortTest, OpenCloseReopenAndNoOps) {
  const size_t fds = OpenFdCount();
  port.Close();  // closed: nothing happens
  EXPECT_FALSE(port.Opened);

  OpenLine(port);
  ASSERT_TRUE(port.Opened);
  EXPECT_GE(port.Handle, 0);
  EXPECT_TRUE(Exclusive(pty.Slave()));
  EXPECT_EQ(port.Timeouts.ReadIntervalTimeout, 15u);
  EXPECT_EQ(port.Timeouts.ReadTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(port.Timeouts.ReadTotalTimeoutConstant, 250u);
  EXPECT_EQ(port.Timeouts.WriteTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(port.Timeouts.WriteTotalTimeoutConstant, 250u);

  // Open on an open port neither reopens nor applies the settings again.
  termios changed = Attr(pty.Slave());
  cfsetspeed(&changed, B9600);
  SetAttr(pty.Slave(), changed);
  const int handle = port.Handle;
  port.Open();
  EXPECT_EQ(port.Handle, handle);
  termios now = Attr(port.Handle);
  EXPECT_EQ(cfgetospeed(&now), B9600);
  EXPECT_EQ(OpenFdCount(), fds + 1);

  port.Close();
  EXPECT_FALSE(port.Opened);
  EXPECT_EQ(port.Handle, -1);
  EXPECT_FALSE(Exclusive(pty.Slave())) << "exclusive use must end with the port";
  EXPECT_EQ(OpenFdCount(), fds);
  port.Close();

  port.Open();
  EXPECT_TRUE(port.Opened);
  now = Attr(port.Handle);
  EXPECT_EQ(cfgetospeed(&now), B115200);
}

TEST_F(CommPortTest, DestructorClosesThePort) {
  const size_t fds = OpenFdCount();
  {
    TCommPort scoped;
    scoped.SetPortName(pty.Path());
    OpenLine(scoped);
    EXPECT_EQ(OpenFdCount(), fds + 1);
  }
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_FALSE(Exclusive(pty.Slave()));
  OpenLine(port);
  EXPECT_TRUE(port.Opened);
}

// With no system error, whatever the thread's last error was: no call on the device failed.
TEST_F(CommPortTest, ClosedPortRefusesIo) {
  const uint8_t byte = 0x55;
  errno = ENOENT;
  EXPECT_TRUE(Fails([&] { port.Write(&byte, 1); }, ceNotOpen, 0));
  errno = ENOENT;
  EXPECT_TRUE(Fails([&] { port.Write(nullptr, 0); }, ceNotOpen, 0));  // the open check comes first
  errno = EIO;
  EXPECT_TRUE(Fails([&] { port.ReadByte(); }, ceNotOpen, 0));
  errno = EIO;
  EXPECT_TRUE(Fails([&] { port.BytesAvailable(); }, ceNotOpen, 0));
  errno = EIO;
  EXPECT_TRUE(Fails([&] { port.WaitForInput(0); }, ceNotOpen, 0));
  EXPECT_EQ(port.InputHandle(), NullPortHandle);
}

// ---- Line settings -------------------------------------------------------------------------

TEST_F(CommPortTest, OpenSetsARawLineOverACookedTerminal) {
  termios cooked = Attr(pty.Slave());
  cooked.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP | INLCR;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cflag &= ~CLOCAL;
  cooked.c_cflag |= CSTOPB | CRTSCTS;
  cooked.c_cc[VMIN] = 1;
  cooked.c_cc[VTIME] = 5;
  cfsetspeed(&cooked, B9600);
  SetAttr(pty.Slave(), cooked);

  OpenLine(port);
  const termios t = Attr(port.Handle);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP | INLCR | IGNCR | PARMRK |
                         BRKINT | IGNBRK),
            0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_TRUE(t.c_cflag & CRTSCTS) << "hardware flow control stays as the driver had it";
  EXPECT_TRUE(fcntl(port.Handle, F_GETFD) & FD_CLOEXEC);
  // A terminal opened by mistake (another shell's) gets its own settings back.
  port.Close();
  ExpectSameAttr(Attr(pty.Slave()), cooked);
}

// Each Close gives back what its own Open found, not what an earlier opening of the same
// port object found: the terminal may have been changed in between.
TEST_F(CommPortTest, EachCloseGivesBackWhatItsOwnOpenFound) {
  termios first = Attr(pty.Slave());
  cfsetspeed(&first, B9600);
  SetAttr(pty.Slave(), first);
  OpenLine(port);
  port.Close();
  ExpectSameAttr(Attr(pty.Slave()), first);

  termios second = first;
  cfsetspeed(&second, B19200);
  second.c_lflag |= ICANON | ECHO;
  SetAttr(pty.Slave(), second);
  OpenLine(port);
  const termios opened = Attr(pty.Slave());
  EXPECT_EQ(cfgetospeed(&opened), B115200);
  port.Close();
  ExpectSameAttr(Attr(pty.Slave()), second);
}

TEST_F(CommPortTest, SettingsMadeWhileClosedAreAppliedAtOpen) {
  const termios before = Attr(pty.Slave());
  port.SetBaudRate(57600);
  port.SetStopBits(2);
  EXPECT_EQ(port.Dcb.BaudRate, 57600u);
  EXPECT_EQ(port.Dcb.StopBits, 2);
  ExpectSameAttr(Attr(pty.Slave()), before);  // nothing reached the terminal yet

  port.Open();
  termios t = Attr(port.Handle);
  EXPECT_EQ(cfgetospeed(&t), B57600);
  EXPECT_TRUE(t.c_cflag & CSTOPB);

  // On an open port a setter takes effect at once.
  port.SetBaudRate(9600);
  port.SetStopBits(0);
  t = Attr(port.Handle);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
}

enum class Setting { Baud, ByteSize, Parity, StopBits };

void Change(TCommPort& p, Setting s, uint32_t v) {
  switch (s) {
    case Setting::Baud:
      return p.SetBaudRate(v);
    case Setting::ByteSize:
      return p.SetByteSize(uint8_t(v));
    case Setting::Parity:
      return p.SetParity(uint8_t(v));
    case Setting::StopBits:
      return p.SetStopBits(uint8_t(v));
  }
}

void ExpectSameDcb(const TDcb& a, const TDcb& b) {
  EXPECT_EQ(a.BaudRate, b.BaudRate);
  EXPECT_EQ(a.ByteSize, b.ByteSize);
  EXPECT_EQ(a.Parity, b.Parity);
  EXPECT_EQ(a.StopBits, b.StopBits);
}

TEST_F(CommPortTest, RefusedSettingsFailAndKeepThePreviousValue) {
  const struct {
    const char* what;
    Setting setting;
    uint32_t value;
    uint8_t code;
  } cases[] = {
      {"baud 0 (hang-up, not a rate)", Setting::Baud, 0, ceBaudRate},
      {"baud outside the speed table", Setting::Baud, 12345, ceBaudRate},
      {"byte size 4", Setting::ByteSize, 4, ceByteSize},
      {"byte size 9", Setting::ByteSize, 9, ceByteSize},
      {"parity 5", Setting::Parity, 5, ceParity},
      {"one and a half stop bits", Setting::StopBits, 1, ceStopBits},
      {"stop bits 3", Setting::StopBits, 3, ceStopBits},
      // A pseudo-terminal takes these requests but always keeps 8 bits without parity; only
      // reading the settings back shows the refusal.
      {"byte size 7 on a pseudo-terminal", Setting::ByteSize, 7, ceByteSize},
      {"odd parity on a pseudo-terminal", Setting::Parity, 1, ceParity},
      {"space parity on a pseudo-terminal", Setting::Parity, 4, ceParity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t fds = OpenFdCount();
    const termios driver = Attr(pty.Slave());
    {  // stored while closed, refused at Open
      TCommPort p;
      p.SetPortName(pty.Path());
      Change(p, c.setting, c.value);
      EXPECT_TRUE(Fails([&] { p.Open(); }, ceSetState, EINVAL));
      EXPECT_FALSE(p.Opened);
      EXPECT_EQ(OpenFdCount(), fds);
      EXPECT_FALSE(Exclusive(pty.Slave()));
      ExpectSameAttr(Attr(pty.Slave()), driver);
    }
    {  // refused on an open port
      TCommPort p;
      p.SetPortName(pty.Path());
      OpenLine(p);
      const TDcb dcb = p.Dcb;
      const termios line = Attr(p.Handle);
      EXPECT_TRUE(Fails([&] { Change(p, c.setting, c.value); }, c.code, EINVAL));
      ExpectSameDcb(p.Dcb, dcb);
      ExpectSameAttr(Attr(p.Handle), line);
      ASSERT_TRUE(p.Opened);
      const uint8_t marker = 0x5A;
      p.Write(&marker, 1);
      EXPECT_EQ(pty.Read(1), Bytes{marker});
    }
    SetAttr(pty.Slave(), driver);
  }
}

// A terminal whose driver has a low-latency mode (a UART's here; a USB adapter's driver answers
// the same calls) is in that mode while the port is open, and has the driver's flags back once
// it is closed, whether it was in the mode before or not. A pseudo-terminal, which has no such
// mode, opens as every other test here shows.
TEST(CommPortUartTest, LowLatencyWhileOpenThenTheDriversFlagsBack) {
  const char* const uart = "/dev/ttyS0";
  const int fd = ::open(uart, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << uart << ": " << std::strerror(errno);
  serial_struct found{};
  if (ioctl(fd, TIOCGSERIAL, &found) != 0) {
    close(fd);
    GTEST_SKIP() << uart << " has no driver flags to read";
  }
  const auto flags = [&] {
    serial_struct s{};
    EXPECT_EQ(ioctl(fd, TIOCGSERIAL, &s), 0) << std::strerror(errno);
    return s.flags;
  };
  constexpr int lowLatency = ASYNC_LOW_LATENCY;
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "in the mode before" : "not in the mode before");
    serial_struct set = found;
    set.flags = before ? found.flags | lowLatency : found.flags & ~lowLatency;
    if (ioctl(fd, TIOCSSERIAL, &set) != 0) {
      ADD_FAILURE() << "the driver would not take its own flags: " << std::strerror(errno);
      continue;
    }
    TCommPort port;
    port.SetPortName(uart);
    port.Dcb = FixedLine;
    if (const auto e = ErrorOf([&] { port.Open(); })) {  // another program has it, say
      ioctl(fd, TIOCSSERIAL, &found);
      close(fd);
      GTEST_SKIP() << uart << " would not open: " << std::strerror(int(e->OSError));
    }
    EXPECT_TRUE(flags() & lowLatency);
    port.Close();
    EXPECT_EQ(flags(), set.flags);
  }
  ioctl(fd, TIOCSSERIAL, &found);
  close(fd);
}

// ---- Data ----------------------------------------------------------------------------------

TEST_F(CommPortTest, EveryByteValueGoesThroughUnchanged) {
  OpenLine(port);
  for (const Bytes& data : {AllByteValues(), RandomBytes(64 * 1024)}) {
    SCOPED_TRACE(data.size());
    Bytes atDevice;
    std::thread device([&] { atDevice = pty.Read(data.size()); });
    port.Write(data.data(), uint32_t(data.size()));
    device.join();
    EXPECT_TRUE(atDevice == data) << "port -> device: " << atDevice.size() << " bytes arrived";

    std::thread sender([&] { pty.Write(data); });
    const Bytes atPort = ReadPort(data.size());
    sender.join();
    EXPECT_TRUE(atPort == data) << "device -> port: " << atPort.size() << " bytes arrived";
  }
}

TEST_F(CommPortTest, WriteWaitsForRoomAndFailsWhenNoneComesInTime) {
  OpenLine(port);
  // Fill the line through the fixture's own slave descriptor (the port holds the terminal
  // exclusively) until the device side takes no more.
  const int filler = pty.Slave();
  const int flags = fcntl(filler, F_GETFL);
  ASSERT_EQ(fcntl(filler, F_SETFL, flags | O_NONBLOCK), 0);
  const Bytes block(4096, 0xAA);
  // The pseudo-terminal moves queued bytes on in the background and makes room again, so the
  // line counts as full only when a pause frees nothing.
  size_t queued = 0;
  for (size_t round = 1; round > 0;) {
    round = 0;
    for (ssize_t k; (k = write(filler, block.data(), block.size())) > 0;) round += size_t(k);
    queued += round;
    std::this_thread::sleep_for(20ms);
  }
  fcntl(filler, F_SETFL, flags);
  ASSERT_GT(queued, 0u);

  const uint8_t byte = 0x01;
  EXPECT_TRUE(Fails([&] { port.Write(&byte, 1); }, ceWrite, ETIMEDOUT));

  const Bytes data = AllByteValues();
  Bytes atDevice;
  std::thread device([&] {
    std::this_thread::sleep_for(100ms);
    atDevice = pty.Read(queued + data.size());
  });
  port.Write(data.data(), uint32_t(data.size()));
  device.join();
  ASSERT_EQ(atDevice.size(), queued + data.size());
  EXPECT_TRUE(Bytes(atDevice.end() - 256, atDevice.end()) == data);
}

TEST_F(CommPortTest, EmptyWritesSendNothing) {
  OpenLine(port);
  const uint8_t data[] = {0x42, 0x43};
  port.Write(nullptr, 2);
  port.Write(data, 0);
  port.Write(data + 1, 1);
  EXPECT_EQ(pty.Read(1), Bytes{0x43}) << "only the last write carried a byte";
}

TEST_F(CommPortTest, ReadByteTakesWaitingBytesAndReturnsZeroWhenNoneCome) {
  OpenLine(port);
  EXPECT_EQ(port.BytesAvailable(), 0u);
  const int64_t start = NowMs();
  EXPECT_EQ(port.ReadByte(), 0);
  EXPECT_GE(NowMs() - start, 250) << "the read timeout is 1 + 250 ms";

  // A byte that arrives within the timeout is returned.
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    pty.Write({0xC3});
  });
  EXPECT_EQ(port.ReadByte(), 0xC3);
  late.join();

  pty.Write({0x00, 0xFF, 0x7E});
  for (int i = 0; i < 200 && port.BytesAvailable() < 3; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(port.BytesAvailable(), 3u);
  EXPECT_EQ(port.ReadByte(), 0x00);
  EXPECT_EQ(port.ReadByte(), 0xFF);
  EXPECT_EQ(port.ReadByte(), 0x7E);
  EXPECT_EQ(port.BytesAvailable(), 0u);
}

// The wait a program makes for input: input ends it, so does a hang-up (the next call reports
// it), and so does a signal, which is no error; with nothing of the kind it runs its time out.
TEST_F(CommPortTest, WaitForInputEndsWithInputAHangUpOrASignal) {
  OpenLine(port);
  EXPECT_EQ(port.InputHandle(), port.Handle);
  EXPECT_FALSE(port.WaitForInput(0));
  EXPECT_FALSE(port.WaitForInput(30));

  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    pty.Write({0x5A});
  });
  EXPECT_TRUE(port.WaitForInput(10000));
  late.join();
  EXPECT_EQ(port.ReadByte(), 0x5A);

  // No SA_RESTART, as a program that waits for Ctrl-C installs its handler.
  struct sigaction quiet {
  }, previous{};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous), 0);
  const pthread_t waiter = pthread_self();
  std::thread signaller([&] {
    std::this_thread::sleep_for(50ms);
    pthread_kill(waiter, SIGUSR1);
  });
  const int64_t start = NowMs();
  EXPECT_FALSE(port.WaitForInput(10000));
  EXPECT_LT(NowMs() - start, 5000) << "the signal ended the wait";
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);

  pty.CloseMaster();
  EXPECT_TRUE(port.WaitForInput(10000));
  EXPECT_TRUE(Fails([&] { port.BytesAvailable(); }, ceStatus, EIO));
}

// ---- Failures ------------------------------------------------------------------------------

TEST_F(CommPortTest, BusyPortIsRefusedAndTheHolderKeepsIt) {
  OpenLine(port);
  const size_t fds = OpenFdCount();
  TCommPort second;
  second.SetPortName(pty.Path());
  const auto e = ErrorOf([&] { OpenLine(second); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Code, ceOpen);
  // TIOCEXCL refuses other users and the lock refuses root: either way the operator is told
  // the device is busy, not that something "would block".
  EXPECT_EQ(e->OSError, static_cast<uint32_t>(EBUSY)) << std::strerror(e->OSError);
  EXPECT_FALSE(second.Opened);
  EXPECT_EQ(OpenFdCount(), fds);

  EXPECT_TRUE(Exclusive(pty.Slave())) << "the refused opener must not end the holder's claim";
  const uint8_t byte = 0x99;
  port.Write(&byte, 1);
  EXPECT_EQ(pty.Read(1), Bytes{byte});

  port.Close();
  second.Open();
  EXPECT_TRUE(second.Opened);
}

TEST(CommPortPathTest, PathsThatAreNotTerminals) {
  const TTempDir temp;
  const std::filesystem::path& dir = temp.Path;
  const std::string file = dir / "regular";
  const std::string missing = dir / "missing";
  std::ofstream(file) << "unchanged";

  const struct {
    const char* what;
    std::string name;
    uint8_t code;
    int osError;
  } cases[] = {
      {"regular file", file, ceGetState, ENOTTY},
      {"directory", dir, ceOpen, EISDIR},
      {"/dev/null", "/dev/null", ceGetState, ENOTTY},
      {"missing path", missing, ceOpen, ENOENT},
      {"empty name", "", ceOpen, -1},
      {"name holding a NUL byte", file + std::string(1, '\0') + "x", ceOpen, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t fds = OpenFdCount();
    TCommPort p;
    p.SetPortName(c.name);
    EXPECT_TRUE(Fails([&] { p.Open(); }, c.code, c.osError));
    EXPECT_FALSE(p.Opened);
    EXPECT_EQ(OpenFdCount(), fds);
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "opening must never create";
  std::string content;
  std::getline(std::ifstream(file), content);
  EXPECT_EQ(content, "unchanged");
}

TEST_F(CommPortTest, VanishedDeviceIsReportedNotSpunOn) {
  OpenLine(port);
  pty.CloseMaster();
  const size_t fds = OpenFdCount();
  EXPECT_TRUE(Fails([&] { port.BytesAvailable(); }, ceStatus, EIO));
  EXPECT_TRUE(Fails([&] { port.ReadByte(); }, ceRead, EIO));
  const uint8_t byte = 0x10;
  EXPECT_TRUE(Fails([&] { port.Write(&byte, 1); }, ceWrite, EIO));
  port.Close();
  EXPECT_FALSE(port.Opened);
  EXPECT_EQ(OpenFdCount(), fds - 1);
}

}  // namespace
