// TCommPort over POSIX termios. Every terminal setting lives in this file; each has its own small
// function so that what the line carries can be read off one place.
#include "CommPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t InQueueBytes = 32768;
constexpr uint32_t OutQueueBytes = 9216;
constexpr TCommTimeouts LineTimeouts{15, 1, 250, 1, 250};

[[noreturn]] void Fail(uint8_t code, int osError) {
  throw ECommError{code, static_cast<uint32_t>(osError)};
}

// ---- Line settings -------------------------------------------------------------------------

struct SpeedEntry {
  uint32_t Rate;
  speed_t Speed;
};

// B0 is left out on purpose: on a terminal it means "hang up", not a rate.
constexpr SpeedEntry Speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool PutSpeed(termios& t, uint32_t rate) {
  for (const SpeedEntry& e : Speeds) {
    if (e.Rate == rate) return cfsetispeed(&t, e.Speed) == 0 && cfsetospeed(&t, e.Speed) == 0;
  }
  return false;
}

bool PutByteSize(termios& t, uint8_t size) {
  static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  if (size < 5 || size > 8) return false;
  t.c_cflag = (t.c_cflag & ~CSIZE) | Sizes[size - 5];
  return true;
}

// 0 none, 1 odd, 2 even, 3 mark, 4 space.
bool PutParity(termios& t, uint8_t parity) {
  static constexpr tcflag_t Flags[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                       PARENB | CMSPAR};
  if (parity > 4) return false;
  t.c_cflag = (t.c_cflag & ~(PARENB | PARODD | CMSPAR)) | Flags[parity];
  return true;
}

// 0 one, 2 two; one and a half (1) has no termios form.
bool PutStopBits(termios& t, uint8_t stopBits) {
  if (stopBits != 0 && stopBits != 2) return false;
  t.c_cflag = stopBits == 2 ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~CSTOPB);
  return true;
}

// Input bits that would rewrite or swallow bytes of a binary frame (0x11 and 0x13 for XON/XOFF,
// CR/LF, the eighth bit, parity marks). cfmakeraw leaves IXOFF, IXANY and INPCK alone, so the
// list is spelt out rather than borrowed from it.
constexpr tcflag_t CookedInput = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                 IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
constexpr tcflag_t CookedLocal =
    ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN | XCASE | FLUSHO | TOSTOP;

// Flow control (CRTSCTS) and the modem lines (HUPCL) are not touched: they stay as the driver
// reported them.
void PutRaw(termios& t) {
  t.c_iflag &= ~CookedInput;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~CookedLocal;
  t.c_cflag |= CLOCAL | CREAD;  // no carrier needed, receiver on
  t.c_cc[VMIN] = 0;             // reads never wait in the driver: ReadByte waits with poll
  t.c_cc[VTIME] = 0;
}

bool PutLine(termios& t, const TDcb& dcb) {
  PutRaw(t);
  return PutSpeed(t, dcb.BaudRate) && PutByteSize(t, dcb.ByteSize) && PutParity(t, dcb.Parity) &&
         PutStopBits(t, dcb.StopBits);
}

// tcsetattr succeeds when any part of a request was taken, so what we asked for is checked.
bool LineTaken(const termios& want, const termios& got) {
  constexpr tcflag_t Frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD;
  return cfgetispeed(&got) == cfgetispeed(&want) && cfgetospeed(&got) == cfgetospeed(&want) &&
         (got.c_cflag & Frame) == (want.c_cflag & Frame) && (got.c_iflag & CookedInput) == 0 &&
         (got.c_oflag & OPOST) == 0 && (got.c_lflag & CookedLocal) == 0 && got.c_cc[VMIN] == 0 &&
         got.c_cc[VTIME] == 0;
}

// Puts the line settings of dcb over `base` (the terminal's current settings) and applies
// them. Returns 0, or the errno of the refusal; a value the terminal cannot take is EINVAL, as
// a driver refusing it would report. On a refusal the terminal is put back to `base`.
int ApplyLine(int fd, const termios& base, const TDcb& dcb) {
  termios want = base;
  if (!PutLine(want, dcb)) return EINVAL;
  int error = 0;
  termios got{};
  if (tcsetattr(fd, TCSANOW, &want) != 0) {
    error = errno;
  } else if (tcgetattr(fd, &got) != 0) {
    error = errno;
  } else if (!LineTaken(want, got)) {
    error = EINVAL;
  }
  if (error != 0) tcsetattr(fd, TCSANOW, &base);  // best effort; the refusal is what counts
  return error;
}

// ---- Descriptor ----------------------------------------------------------------------------

// Exclusive use: TIOCEXCL keeps other users out but not root, flock keeps out everyone who
// opens through this class, root included. Returns 0 or the errno of the refusal.
int TakeExclusive(int fd, bool& exclusiveSet) {
  exclusiveSet = false;
  // flock says "would block"; what the operator must hear is that someone else has the port.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
  if (ioctl(fd, TIOCEXCL) != 0) return errno == EINVAL || errno == ENOTTY ? 0 : errno;
  exclusiveSet = true;
  return 0;
}

// Closing alone would leave TIOCEXCL on the device and lock everybody else out.
void Release(int fd, bool exclusiveSet) {
  if (exclusiveSet) ioctl(fd, TIOCNXCL);
  close(fd);
}

// Waits until fd is ready for `events` or the deadline passes. Returns 1 ready (an error or a
// hang-up on the line counts as ready: the next call reports it), 0 at the deadline, -1 with
// errno set when poll itself failed.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    return 1;
  }
}

std::optional<uint32_t> ComNumber(const std::string& name) {
  if (name.size() < 4) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return std::nullopt;
  }
  uint32_t n = 0;
  const char* end = name.data() + name.size();
  const auto [stop, ec] = std::from_chars(name.data() + 3, end, n);
  if (ec != std::errc{} || stop != end || n == 0) return std::nullopt;
  return n;
}

}  // namespace

std::string DevicePath(const std::string& portName) {
  if (portName.empty()) return {};
  if (portName.find('/') != std::string::npos) return portName;
  if (const auto n = ComNumber(portName)) return "/dev/ttyS" + std::to_string(*n - 1);
  return "/dev/" + portName;
}

TCommPort::TCommPort() : Dcb{28, 9600, 8, 0, 0} {}

TCommPort::~TCommPort() {
  try {
    Close();
  } catch (...) {
    // Nothing is left to do with a descriptor that would not close.
  }
}

void TCommPort::Open() {
  if (Opened) return;
  const TDcb wanted = Dcb;
  const std::string path = DevicePath(PortName);
  if (path.empty()) Fail(ceOpen, ENOENT);
  if (path.find('\0') != std::string::npos) Fail(ceOpen, EINVAL);  // would open a shorter name

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(ceOpen, errno);

  bool exclusiveSet = false;
  if (const int error = TakeExclusive(fd, exclusiveSet); error != 0) {
    Release(fd, exclusiveSet);
    Fail(ceOpen, error);
  }
  termios driver{};
  if (tcgetattr(fd, &driver) != 0) {
    const int error = errno;
    Release(fd, exclusiveSet);
    Fail(ceGetState, error);
  }
  if (const int error = ApplyLine(fd, driver, wanted); error != 0) {
    Release(fd, exclusiveSet);
    Fail(ceSetState, error);
  }
  InQueueSize = InQueueBytes;
  OutQueueSize = OutQueueBytes;
  Timeouts = LineTimeouts;
  Handle = fd;
  Opened = true;
}

// Linux releases the descriptor even when close reports an error, so the port counts as closed
// either way: trying the same number again could close a descriptor someone else opened since.
void TCommPort::Close() {
  if (!Opened) return;
  ioctl(Handle, TIOCNXCL);  // fails on a hung-up line, which must still be closed
  const int result = ::close(Handle);
  const int error = errno;
  Handle = -1;
  Opened = false;
  if (result != 0) Fail(ceClose, error);
}

namespace {

// Stores value in the settings; on an open port applies them, and on a refusal puts the old
// value back and throws `code`.
template <typename T>
void ChangeSetting(TCommPort& port, T TDcb::*member, T value, uint8_t code) {
  const T previous = port.Dcb.*member;
  port.Dcb.*member = value;
  if (!port.Opened) return;
  termios current{};
  int error = tcgetattr(port.Handle, &current) != 0 ? errno : 0;
  if (error == 0) error = ApplyLine(port.Handle, current, port.Dcb);
  if (error == 0) return;
  port.Dcb.*member = previous;
  Fail(code, error);
}

}  // namespace

void TCommPort::SetBaudRate(uint32_t rate) {
  ChangeSetting(*this, &TDcb::BaudRate, rate, ceBaudRate);
}

void TCommPort::SetByteSize(uint8_t size) {
  ChangeSetting(*this, &TDcb::ByteSize, size, ceByteSize);
}

void TCommPort::SetParity(uint8_t parity) { ChangeSetting(*this, &TDcb::Parity, parity, ceParity); }

void TCommPort::SetStopBits(uint8_t stopBits) {
  ChangeSetting(*this, &TDcb::StopBits, stopBits, ceStopBits);
}

void TCommPort::SetPortName(const std::string& name) {
  if (Opened) Fail(cePortNameWhileOpen, errno);
  PortName = name;
}

// A write that has not finished within its time is an error, never a silent partial frame.
void TCommPort::Write(const uint8_t* data, uint32_t count) {
  if (!Opened) Fail(ceNotOpen, errno);
  if (count == 0 || data == nullptr) return;
  const auto deadline =
      Clock::now() + milliseconds(uint64_t{count} * Timeouts.WriteTotalTimeoutMultiplier +
                                  Timeouts.WriteTotalTimeoutConstant);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Handle, data + done, count - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) Fail(ceWrite, errno);
    const int ready = WaitFor(Handle, POLLOUT, deadline);
    if (ready < 0) Fail(ceWrite, errno);
    if (ready == 0) Fail(ceWrite, ETIMEDOUT);
  }
}

// With VMIN = VTIME = 0 a read returns 0 both when the queue is empty and when the device is
// gone, so poll decides which: 0 after poll reported the line readable is a vanished device.
// The receiver reads only after BytesAvailable has seen bytes waiting, so one read is tried
// first; only a read that finds nothing pays for the wait.
uint8_t TCommPort::ReadByte() {
  if (!Opened) Fail(ceNotOpen, errno);
  uint8_t first = 0;
  const ssize_t got = ::read(Handle, &first, 1);
  if (got == 1) return first;
  if (got < 0 && errno != EAGAIN && errno != EINTR) Fail(ceRead, errno);
  const auto deadline = Clock::now() + milliseconds(uint64_t{Timeouts.ReadTotalTimeoutMultiplier} +
                                                    Timeouts.ReadTotalTimeoutConstant);
  for (;;) {
    const int ready = WaitFor(Handle, POLLIN, deadline);
    if (ready < 0) Fail(ceRead, errno);
    if (ready == 0) return 0;
    uint8_t byte = 0;
    const ssize_t n = ::read(Handle, &byte, 1);
    if (n == 1) return byte;
    if (n == 0) Fail(ceRead, EIO);
    if (errno != EAGAIN && errno != EINTR) Fail(ceRead, errno);
  }
}

uint32_t TCommPort::BytesAvailable() {
  if (!Opened) Fail(ceNotOpen, errno);
  int waiting = 0;
  if (ioctl(Handle, TIOCINQ, &waiting) != 0) Fail(ceStatus, errno);
  return static_cast<uint32_t>(waiting);
}
