// The real vestrel-sim as a child process, and a plain termios client for its port. Nothing is
// mocked: the tests talk to the simulator over the pseudo-terminal it made.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Frame.h"
#include "Receiver.h"

extern char** environ;

namespace simtest {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads what is there within the time left; false at end of file or when time is up.
inline bool ReadSome(int fd, std::string& into, int64_t deadline) {
  const int64_t left = deadline - NowMs();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, int(left)) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, size_t(n));
  return true;
}

class TSimProcess {
 public:
  explicit TSimProcess(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> all{VESTREL_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&Pid, VESTREL_SIM_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    OutFd = out[0];
    ErrFd = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " VESTREL_SIM_PATH);
  }

  ~TSimProcess() {
    if (Pid > 0 && !Status) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    close(OutFd);
    close(ErrFd);
  }

  // The one line the simulator prints when its port is ready; "" when it exits first.
  std::string PortLine(int timeoutMs = 5000) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (Out.find('\n') == std::string::npos)
      if (!ReadSome(OutFd, Out, deadline)) return "";
    return Out.substr(0, Out.find('\n'));
  }

  // Waits for the process to end by itself; the exit code, or -1 on timeout or a signal.
  int Wait(int timeoutMs = 5000) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (!Status) {
      int st = 0;
      if (waitpid(Pid, &st, WNOHANG) == Pid) {
        Status = st;
        break;
      }
      if (NowMs() > deadline) return -1;
      Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Drain();
    return WIFEXITED(*Status) ? WEXITSTATUS(*Status) : -1;
  }

  int Stop(int sig = SIGTERM) {
    kill(Pid, sig);
    return Wait();
  }

  const std::string& Stdout() {
    Drain();
    return Out;
  }
  const std::string& Stderr() {
    Drain();
    return Err;
  }

 private:
  void Drain() {
    for (int fd : {OutFd, ErrFd}) {
      std::string& into = fd == OutFd ? Out : Err;
      pollfd p{fd, POLLIN, 0};
      char buf[4096];
      while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        into.append(buf, size_t(n));
      }
    }
  }

  pid_t Pid = -1;
  int OutFd = -1, ErrFd = -1;
  std::string Out, Err;
  std::optional<int> Status;
};

struct TReply {
  uint8_t Cmd = 0;
  std::vector<uint8_t> Payload;
};

// The tool's end of the line, opened raw with termios.
class TTestPort {
 public:
  explicit TTestPort(const std::string& path) {
    Fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) throw std::runtime_error("cannot open " + path);
    termios t{};
    tcgetattr(Fd, &t);
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    tcsetattr(Fd, TCSANOW, &t);
  }
  // Takes over an open descriptor, such as a pseudo-terminal master made by the test.
  explicit TTestPort(int fd) : Fd(fd) {}
  ~TTestPort() { close(Fd); }
  TTestPort(const TTestPort&) = delete;
  TTestPort& operator=(const TTestPort&) = delete;

  void Send(const std::vector<uint8_t>& bytes) {
    if (write(Fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
      throw std::runtime_error("short write");
  }

  // Bytes as they come, until count arrived or the time is up; arrivals gets each read's time.
  std::vector<uint8_t> ReadRaw(size_t count, int timeoutMs,
                               std::vector<int64_t>* arrivals = nullptr) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (Pending.size() < count) {
      std::string got;
      if (!ReadSome(Fd, got, deadline)) break;
      if (arrivals) arrivals->push_back(NowMs());
      Pending.insert(Pending.end(), got.begin(), got.end());
    }
    const size_t n = std::min(count, Pending.size());
    std::vector<uint8_t> out(Pending.begin(), Pending.begin() + long(n));
    Pending.erase(Pending.begin(), Pending.begin() + long(n));
    return out;
  }

  // The next sound frame through the link's receiver, or nothing within the time.
  std::optional<TReply> ReadFrame(int timeoutMs = 3000) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      while (!Pending.empty()) {
        Rx.Feed(Pending.front());
        Pending.pop_front();
        if (Rx.RxComplete) {
          Rx.RxComplete = false;
          uint8_t payload[MaxPayloadCopy];
          uint8_t n = 0;
          const uint8_t r = CheckFrame(Rx.RxBuffer, Rx.RxIndex, payload, &n);
          if (r == CheckNoFrame || r == CheckBadCrc) continue;
          return TReply{r, std::vector<uint8_t>(payload, payload + n)};
        }
      }
      std::string got;
      if (!ReadSome(Fd, got, deadline)) return std::nullopt;
      Pending.insert(Pending.end(), got.begin(), got.end());
    }
  }

  int Fd = -1;

 private:
  std::deque<uint8_t> Pending;
  TFrameReceiver Rx;
};

inline std::vector<uint8_t> Frame(uint8_t cmd, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f(MaxSendFrame);
  f.resize(EncodeFrame(payload.data(), uint8_t(payload.size()), cmd, f.data()));
  return f;
}

inline std::vector<uint8_t> Request(const std::vector<uint8_t>& payload) {
  return Frame(CmdRequest, payload);
}

inline std::vector<uint8_t> StatusRequest() { return Request({SubStatus}); }

inline std::vector<uint8_t> StatusFrame(const TSensorStatus& s) {
  std::vector<uint8_t> record(StatusRecordSize);
  EncodeStatus(s, record.data());
  return Frame(RspStatus, record);
}

}  // namespace simtest
