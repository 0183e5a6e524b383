#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform.h"

namespace {

volatile sig_atomic_t InterruptSignal = 0;
volatile sig_atomic_t SecondInterrupt = 0;
// Written once by the first interrupt and never drained: a wait that starts after the signal
// still sees it, where a signal landing just before poll would be lost to the wait's EINTR.
int InterruptPipe[2] = {-1, -1};

void OnInterrupt(int sig) {
  if (InterruptSignal != 0) {
    SecondInterrupt = 1;
    return;
  }
  InterruptSignal = sig;
  const int saved = errno;
  if (InterruptPipe[1] >= 0) (void)!write(InterruptPipe[1], "", 1);
  errno = saved;
}

bool InputEnded = false;

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
const char* const TerminalDevice = "/dev/tty";

// No SA_RESTART: a wait in poll ends at once, so Ctrl-C is answered without the rest of a
// one-second pause. A signal ignored when the program started stays ignored: that is how nohup
// (SIGHUP), or a shell starting a job in the background (SIGINT), keeps a program going once
// its terminal has gone, and a handler would end the run that was to outlive it. Once the
// handler is in place the disposition is no longer SIG_IGN, so calling this again changes
// nothing.
void CatchInterrupt() {
  if (InterruptPipe[0] < 0 && pipe2(InterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    InterruptPipe[0] = InterruptPipe[1] = -1;  // the wait then ends by EINTR alone
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

bool Interrupted() { return InterruptSignal != 0; }
int InterruptExitCode() { return InterruptSignal != 0 ? 128 + InterruptSignal : 0; }
bool Hurried() { return SecondInterrupt != 0; }

int EndByInterrupt(int code) {
  const int sig = InterruptSignal;
  if (sig == 0) return code;
  // Nothing is flushed here: every record went out whole when it was written, and what a
  // signal broke off would only block again behind a paused terminal.
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  return 128 + sig;  // not reached: the default action of each of them ends the program
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void PauseForUser(int ms, bool forEnter) {
  if (Interrupted() || ms <= 0) return;
  pollfd p[2] = {{InterruptPipe[0], POLLIN, 0},
                 {forEnter && !InputEnded ? STDIN_FILENO : -1, POLLIN, 0}};
  (void)poll(p, 2, ms);
}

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
    // Ctrl-D at a terminal reads as an end of input, yet the person can still press Enter;
    // a terminal that is gone says so by hanging up.
    if (n == 0 && !(p.revents & POLLHUP) && StdinIsTerminal()) break;
    if (n <= 0) {
      InputEnded = true;
      break;
    }
    if (std::memchr(buf, '\n', size_t(n)) != nullptr) line = true;
  }
  return line;
}
