#include "TermiosLine.h"

#include <cerrno>

namespace {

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

}  // namespace

void PutRaw(termios& t) {
  t.c_iflag &= ~CookedInput;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~CookedLocal;
  t.c_cflag |= CLOCAL | CREAD;  // no carrier needed, receiver on
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

bool PutLine(termios& t, const TDcb& dcb) {
  PutRaw(t);
  return PutSpeed(t, dcb.BaudRate) && PutByteSize(t, dcb.ByteSize) && PutParity(t, dcb.Parity) &&
         PutStopBits(t, dcb.StopBits);
}

bool LineTaken(const termios& want, const termios& got) {
  constexpr tcflag_t Frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD;
  return cfgetispeed(&got) == cfgetispeed(&want) && cfgetospeed(&got) == cfgetospeed(&want) &&
         (got.c_cflag & Frame) == (want.c_cflag & Frame) && (got.c_iflag & CookedInput) == 0 &&
         (got.c_oflag & OPOST) == 0 && (got.c_lflag & CookedLocal) == 0 && got.c_cc[VMIN] == 0 &&
         got.c_cc[VTIME] == 0;
}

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

int SetFixedLine(int fd) {
  termios base{};
  if (tcgetattr(fd, &base) != 0) return errno;
  return ApplyLine(fd, base, FixedLine);
}
