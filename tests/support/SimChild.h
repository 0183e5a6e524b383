// The real vestrel-sim as a child process of the test. Nothing is mocked: the test talks to it
// over the pseudo-terminal it made, and reads what it printed.
#pragma once

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"

class TTempDir;

// Started with the given options. Its life is tied to the test's: a test that aborts (a
// sanitizer report, a timeout) leaves no simulator behind. Its standard output is read through
// a pipe; its standard error goes to a file, so that a trace (-v) never fills a pipe nobody
// reads: appended to stderrPath when given, else to a scratch directory of its own.
class TSimChild {
 public:
  explicit TSimChild(const std::vector<std::string>& args, const std::string& stderrPath = {});
  ~TSimChild();  // SIGTERM, then SIGKILL if it will not go
  TSimChild(const TSimChild&) = delete;
  TSimChild& operator=(const TSimChild&) = delete;

  // The one line it prints once its port is ready; "" when it exits or stays silent.
  std::string PortLine(int timeoutMs = 5000);
  // Its exit code once it has ended by itself; nullopt when it is still running after the
  // time, or ended by a signal.
  std::optional<int> Wait(int timeoutMs = 5000);
  // Sends sig and waits for it to end, as Wait.
  std::optional<int> Stop(int sig = SIGTERM);
  void Kill();  // SIGKILL: the device vanishes without tidying anything up
  // Its cable pulled out (the port hangs up, the link goes, the sensor goes on) and plugged
  // back in: the new port it prints then, "" when none comes in time.
  void PullCable();
  std::string PlugCableBack(int timeoutMs = 5000);

  const std::string& Stdout();  // everything it printed so far
  std::string Stderr() const;   // its standard error so far: messages, and the trace with -v

 private:
  std::unique_ptr<TTempDir> OwnDir;  // for stderr when the test named no file
  std::string ErrPath;
  std::unique_ptr<TProcess> Process;
};
