#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Connection.h"
#include "ServerWait.h"

TLookupSignal::TLookupSignal() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  ReadEnd = ends[0];
  WriteEnd = ends[1];
}

TLookupSignal::~TLookupSignal() {
  close(ReadEnd);
  close(WriteEnd);
}

void TLookupSignal::Raise() {
  const char byte = 1;
  // Non-blocking, and one byte into an empty pipe: it fits.
  [[maybe_unused]] ssize_t written = write(WriteEnd, &byte, 1);
}

TSocketsInUse::TSocketsInUse() = default;
TSocketsInUse::~TSocketsInUse() = default;

bool SocketReady(int socket, bool read, bool write) {
  pollfd fd{socket, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
  return poll(&fd, 1, 0) > 0;
}

void WaitOnce(const TServerWait& wait, std::optional<TServerClock::time_point> until) {
  std::optional<TServerClock::time_point> end = wait.Deadline;
  if (until && (!end || *until < *end)) end = until;
  int timeoutMs = -1;
  if (end) {
    const auto left = *end - TServerClock::now();
    // Rounded up, so that a wait never ends just before its deadline and spins.
    timeoutMs = left <= TServerClock::duration::zero()
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  pollfd fd{-1, 0, 0};
  if (wait.Lookup != NullPortHandle) {
    fd = {wait.Lookup, POLLIN, 0};
  } else if (wait.Socket >= 0) {
    fd = {wait.Socket, static_cast<short>((wait.Read ? POLLIN : 0) | (wait.Write ? POLLOUT : 0)),
          0};
  }
  // An interrupted wait returns early: the caller steps and asks again (a signal handler's
  // flag is seen by its done()).
  poll(&fd, fd.fd >= 0 ? 1 : 0, timeoutMs);
}
