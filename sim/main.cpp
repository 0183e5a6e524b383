// vestrel-sim: the odometer sensor on a pseudo-terminal. The command line (Options.cpp), the
// signals, and the one line on standard output that tells a script the port is ready; the
// rest is the simulator's (Simulator.cpp).
#include <signal.h>

#include <cstdio>
#include <string>

#include "Diagnostics.h"
#include "Options.h"
#include "Simulator.h"

namespace {

volatile sig_atomic_t StopSignal = 0;
volatile sig_atomic_t CableSignal = 0;

void OnSignal(int sig) { StopSignal = sig; }
void OnCableSignal(int sig) { CableSignal = sig; }

// The one line a script reads to learn the port, again each time the cable is plugged back.
void Announce(const std::string& port) {
  std::printf("%s\n", port.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  TSimOptions options;
  std::string error;
  if (!ParseSimOptions(argc, argv, options, error)) {
    PrintError(error);
    std::fprintf(stderr, "Try '%s --help' for the options.\n", Program);
    return 2;
  }
  if (options.Help) {
    std::fputs(SimUsage(Program).c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("%s\n", SimVersion().c_str());
    return 0;
  }

  // The stop signals are blocked except inside ppoll, so none can slip in between the test of
  // the flag and the wait.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigset_t stops, waitMask;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&stops, sig);
  }
  struct sigaction cable {};
  cable.sa_handler = OnCableSignal;
  sigemptyset(&cable.sa_mask);
  for (int sig : {SIGUSR1, SIGUSR2}) {
    sigaction(sig, &cable, nullptr);
    sigaddset(&stops, sig);
  }
  sigprocmask(SIG_BLOCK, &stops, &waitMask);
  signal(SIGPIPE, SIG_IGN);

  TSimulator sim(options);
  if (!sim.Setup(error)) {
    PrintError(error);
    return 1;
  }
  Announce(sim.Port());
  return sim.Run(waitMask, &StopSignal, &CableSignal, Announce);
}
