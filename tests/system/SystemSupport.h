// What the whole-system tests share beyond the common support: the real vestrel-sim as a
// child process, a scratch directory, and plain access to a port as another program has it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WindowTestSupport.h"  // TPty, TBytes, WaitUntil

// A directory of its own for each test, removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string operator/(const std::string& name) const { return (Path / name).string(); }
  std::filesystem::path Path;
};

// vestrel-sim started with the given options; its standard error goes to a file so that a
// trace (-v) never fills a pipe nobody reads.
class TSimChild {
 public:
  TSimChild(const std::vector<std::string>& args, const std::string& stderrPath);
  ~TSimChild();  // SIGTERM, then SIGKILL if it will not go
  TSimChild(const TSimChild&) = delete;
  TSimChild& operator=(const TSimChild&) = delete;

  // The one line it prints once its port is ready; "" when it exits or stays silent.
  std::string PortLine(int timeoutMs = 5000);
  // Its exit code once it has ended by itself; nullopt when it is still running after the
  // time, or ended by a signal.
  std::optional<int> Wait(int timeoutMs);
  void Kill();  // SIGKILL: the device vanishes without tidying anything up
  std::string Trace() const;

 private:
  pid_t Pid = -1;
  int OutFd = -1;
  std::string Out;
  std::string ErrPath;
  bool Reaped = false;
};

// A raw termios descriptor on a port, as a plain program would open it.
int OpenRaw(const std::string& path);

// The resident memory of this process, in bytes, from /proc/self/status.
int64_t ResidentBytes();

// Asks the simulator behind fd for its status and returns the payload of the sound reply, or
// nothing within the time.
std::optional<TBytes> AskStatus(int fd, int timeoutMs = 3000);

// A frame as the device would send it.
TBytes Frame(uint8_t cmd, const TBytes& payload = {});
