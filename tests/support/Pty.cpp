/*
 * Plays the device's side of a serial line over a pseudo-terminal pair. The constructor opens both
 * ends; reads and writes then go through the non-blocking master, so waiting is left to poll with
 * the caller's time limit. The slave descriptor serves to set the line and to look into the port's
 * input queue. A descriptor of -1 marks an end closed or handed over, which lets the closing
 * methods run repeatedly.
 */
#include "Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "TermiosLine.h"

TPty::TPty(TPtyLine line) {
  char name[256] = {};
  if (openpty(&Master_, &Slave_, name, nullptr, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  Path_ = name;
  fcntl(Master_, F_SETFD, FD_CLOEXEC);
  fcntl(Slave_, F_SETFD, FD_CLOEXEC);
  fcntl(Master_, F_SETFL, fcntl(Master_, F_GETFL) | O_NONBLOCK);
  if (line == TPtyLine::Raw) {
    if (const int err = SetFixedLine(Slave_); err != 0) {
      // The destructor does not run for a constructor that throws, so both ends are closed here.
      Unplug();
      throw std::runtime_error(std::string("raw line on the pseudo-terminal: ") +
                               std::strerror(err));
    }
  }
}

TPty::~TPty() { Unplug(); }

int TPty::ReleaseMaster() {
  const int fd = Master_;
  Master_ = -1;
  return fd;
}

void TPty::Write(const TBytes& bytes, int waitMs) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(Master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN)
      throw std::runtime_error(std::string("write to the pseudo-terminal: ") +
                               std::strerror(errno));
    // The limit starts afresh whenever the terminal is full: it bounds one stall, not the whole
    // write.
    pollfd p{Master_, POLLOUT, 0};
    if (poll(&p, 1, waitMs) == 0)
      throw std::runtime_error("the pseudo-terminal stayed full: nobody reads the port");
  }
}

TBytes TPty::ReadAvailable() {
  TBytes out;
  uint8_t buf[1024];
  for (;;) {
    const ssize_t n = ::read(Master_, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

TBytes TPty::Read(size_t count, int quietMs) {
  TBytes got;
  uint8_t buf[4096];
  while (got.size() < count) {
    pollfd p{Master_, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    // The cap leaves surplus bytes queued for the next call: with count 5000 and 4096 already
    // here, it asks for 904.
    const ssize_t n = ::read(Master_, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

uint32_t TPty::WaitingForPort() const {
  int waiting = 0;
  if (ioctl(Slave_, TIOCINQ, &waiting) != 0) return 0;
  return static_cast<uint32_t>(waiting);
}

void TPty::CloseMaster() {
  if (Master_ >= 0) ::close(Master_);
  Master_ = -1;
}

void TPty::Unplug() {
  CloseMaster();
  if (Slave_ >= 0) ::close(Slave_);
  Slave_ = -1;
}
