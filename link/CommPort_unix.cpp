// TCommPort over POSIX termios. The terminal settings themselves are TermiosLine's; this file
// is the descriptor: opening it exclusively, the driver's low-latency mode, the timeouts, and
// telling an empty queue from a vanished device.
#include "CommPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "CommPort_p.h"
#include "TermiosLine.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

// What the device had before Open, put back by Close: the terminal settings, so that a terminal
// opened by mistake (another shell's) is not left raw at 115200; and the driver's flags, when
// Open turned its low-latency mode on.
struct TPlatformState {
  termios Before{};
  std::optional<int> SerialFlags;
};

void TPlatformStateDelete::operator()(TPlatformState* state) const { delete state; }

namespace {

#if defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
// A USB adapter's driver holds received bytes until its latency timer runs out (16 ms on a
// common one) unless asked for its low-latency mode; a reply then arrives in about a
// millisecond. A driver without the mode (a pseudo-terminal), or one that will not change it
// for this user, is used as it is: nothing fails and nothing is said.
constexpr int LowLatency = ASYNC_LOW_LATENCY;

void AskLowLatency(int fd, TPlatformState& state) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & LowLatency) != 0) return;
  const int before = serial.flags;
  serial.flags |= LowLatency;
  if (ioctl(fd, TIOCSSERIAL, &serial) == 0) state.SerialFlags = before;
}

// Only the mode Open changed is put back: the driver's other flags stay as they are now.
void PutLatencyBack(int fd, const TPlatformState& state) {
  serial_struct serial{};
  if (!state.SerialFlags || ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags = (serial.flags & ~LowLatency) | (*state.SerialFlags & LowLatency);
  ioctl(fd, TIOCSSERIAL, &serial);
}
#else
void AskLowLatency(int, TPlatformState&) {}
void PutLatencyBack(int, const TPlatformState&) {}
#endif

}  // namespace

std::string DevicePath(const std::string& portName) {
  if (portName.empty()) return {};
  if (portName.find('/') != std::string::npos) return portName;
  if (const auto n = ComNumber(portName)) return "/dev/ttyS" + std::to_string(*n - 1);
  return "/dev/" + portName;
}

std::string DeviceLabel(const std::string& portName) { return DevicePath(portName); }

void TCommPort::Open() {
  if (Opened) return;
  const TDcb wanted = Dcb;
  const std::string path = DevicePath(PortName);
  if (path.empty()) Fail(ceOpen, ENOENT);
  if (path.find('\0') != std::string::npos) Fail(ceOpen, EINVAL);  // would open a shorter name
  // Made before the descriptor, so that running out of memory cannot leave one open.
  TPlatformStatePtr state(new TPlatformState);

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(ceOpen, errno);

  bool exclusiveSet = false;
  if (const int error = TakeExclusive(fd, exclusiveSet); error != 0) {
    Release(fd, exclusiveSet);
    Fail(ceOpen, error);
  }
  if (tcgetattr(fd, &state->Before) != 0) {
    const int error = errno;
    Release(fd, exclusiveSet);
    Fail(ceGetState, error);
  }
  if (const int error = ApplyLine(fd, state->Before, wanted); error != 0) {
    Release(fd, exclusiveSet);
    Fail(ceSetState, error);
  }
  AskLowLatency(fd, *state);
  Platform = std::move(state);
  // termios has no call for queue sizes: the kernel's own buffers serve.
  Timeouts = LineTimeouts;
  Handle = fd;
  Opened = true;
}

// Linux releases the descriptor even when close reports an error, so the port counts as closed
// either way: trying the same number again could close a descriptor someone else opened since.
void TCommPort::Close() {
  if (!Opened) return;
  // These fail on a hung-up line, which must still be closed.
  if (Platform) {
    PutLatencyBack(Handle, *Platform);
    tcsetattr(Handle, TCSANOW, &Platform->Before);
  }
  Platform.reset();
  ioctl(Handle, TIOCNXCL);
  const int result = ::close(Handle);
  const int error = errno;
  Handle = NullPortHandle;
  Opened = false;
  if (result != 0) Fail(ceClose, error);
}

uint32_t ApplyDcb(TCommPort& port) {
  termios current{};
  if (tcgetattr(port.Handle, &current) != 0) return static_cast<uint32_t>(errno);
  return static_cast<uint32_t>(ApplyLine(port.Handle, current, port.Dcb));
}

// A write that has not finished within its time is an error, never a silent partial frame.
void TCommPort::Write(const uint8_t* data, uint32_t count) {
  if (!Opened) Fail(ceNotOpen, 0);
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
  if (!Opened) Fail(ceNotOpen, 0);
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

// The same 0 as ReadByte's, told apart the same way, but without waiting: a line poll finds
// readable at once and a second read still finds empty is a vanished device, and one poll finds
// nothing on is merely empty.
uint32_t TCommPort::Read(uint8_t* data, uint32_t count) {
  if (!Opened) Fail(ceNotOpen, 0);
  if (count == 0 || data == nullptr) return 0;
  const ssize_t got = ::read(Handle, data, count);
  if (got > 0) return static_cast<uint32_t>(got);
  if (got < 0 && errno != EAGAIN && errno != EINTR) Fail(ceRead, errno);
  pollfd p{Handle, POLLIN, 0};
  const int ready = poll(&p, 1, 0);
  if (ready < 0 && errno != EINTR) Fail(ceRead, errno);
  if (ready <= 0) return 0;
  if (p.revents & POLLNVAL) Fail(ceRead, EBADF);
  const ssize_t again = ::read(Handle, data, count);
  if (again > 0) return static_cast<uint32_t>(again);
  if (again == 0) Fail(ceRead, EIO);
  if (errno != EAGAIN && errno != EINTR) Fail(ceRead, errno);
  return 0;
}

uint32_t TCommPort::BytesAvailable() {
  if (!Opened) Fail(ceNotOpen, 0);
  int waiting = 0;
  if (ioctl(Handle, TIOCINQ, &waiting) != 0) Fail(ceStatus, errno);
  return static_cast<uint32_t>(waiting);
}

TInputHandle TCommPort::InputHandle() const { return Opened ? Handle : NullPortHandle; }

// A hang-up or an error on the line ends the wait as input does: the next BytesAvailable or
// ReadByte reports it. A signal ends it early without being an error, so that Ctrl-C is seen
// at once by a program that waits for a reply.
bool TCommPort::WaitForInput(int ms) {
  if (!Opened) Fail(ceNotOpen, 0);
  pollfd p{Handle, POLLIN, 0};
  const int n = poll(&p, 1, ms > 0 ? ms : 0);
  if (n < 0 && errno == EINTR) return false;
  if (n < 0) Fail(ceRead, errno);
  if (n > 0 && (p.revents & POLLNVAL)) Fail(ceRead, EBADF);
  return n > 0;
}
