#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform.h"

namespace {

volatile sig_atomic_t InterruptSignal = 0;

void OnInterrupt(int sig) {
  if (InterruptSignal == 0) InterruptSignal = sig;
}

bool InputEnded = false;

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

// No SA_RESTART: a wait in poll ends at once, so Ctrl-C is answered without the rest of a
// one-second pause.
void CatchInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool Interrupted() { return InterruptSignal != 0; }
int InterruptExitCode() { return InterruptSignal != 0 ? 128 + InterruptSignal : 0; }

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

bool LineEntered() {
  bool line = false;
  while (!InputEnded) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (p.revents & POLLNVAL) {  // no standard input at all
      InputEnded = true;
      break;
    }
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      InputEnded = true;
      break;
    }
    if (std::memchr(buf, '\n', size_t(n)) != nullptr) line = true;
  }
  return line;
}
