#include "SystemSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Commands.h"
#include "Frame.h"
#include "Receiver.h"

namespace fs = std::filesystem;

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TTempDir::TTempDir() {
  std::string pattern = (fs::temp_directory_path() / "vestrel-system-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  fs::remove_all(Path, ec);
}

TSimChild::TSimChild(const std::vector<std::string>& args, const std::string& stderrPath)
    : ErrPath(stderrPath) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> all{VESTREL_SIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  // fork rather than posix_spawn, for the one thing spawn cannot do: tie the simulator's life
  // to this process, so that a test that aborts (a sanitizer report, a timeout) leaves no
  // simulator behind. Only async-signal-safe calls between fork and exec.
  Pid = fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent was already gone
    dup2(out[1], 1);
    const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err >= 0) dup2(err, 2);
    execv(VESTREL_SIM_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  OutFd = out[0];
}

TSimChild::~TSimChild() {
  if (Pid > 0 && !Reaped) {
    kill(Pid, SIGTERM);
    if (!Wait(3000) && !Reaped) Kill();
  }
  if (OutFd >= 0) close(OutFd);
}

std::string TSimChild::PortLine(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (Out.find('\n') == std::string::npos) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return "";
    pollfd p{OutFd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) return "";
    char buf[512];
    const ssize_t n = read(OutFd, buf, sizeof buf);
    if (n <= 0) return "";
    Out.append(buf, size_t(n));
  }
  return Out.substr(0, Out.find('\n'));
}

std::optional<int> TSimChild::Wait(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    int st = 0;
    if (!Reaped && waitpid(Pid, &st, WNOHANG) == Pid) {
      Reaped = true;
      if (WIFEXITED(st)) return WEXITSTATUS(st);
      return std::nullopt;
    }
    if (Reaped || NowMs() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TSimChild::Kill() {
  if (Pid <= 0 || Reaped) return;
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  Reaped = true;
}

std::string TSimChild::Trace() const {
  std::ifstream in(ErrPath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

int64_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // "... kB"
  }
  return -1;
}

std::optional<TBytes> AskStatus(int fd, int timeoutMs) {
  const uint8_t sub[1] = {SubStatus};
  uint8_t request[MaxSendFrame];
  const size_t n = EncodeFrame(sub, 1, CmdRequest, request);
  if (write(fd, request, n) != ssize_t(n)) return std::nullopt;
  TFrameReceiver rx;
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) return std::nullopt;
    uint8_t buf[256];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return std::nullopt;
    for (ssize_t i = 0; i < got; ++i) {
      rx.Feed(buf[i]);
      if (!rx.RxComplete) continue;
      rx.RxComplete = false;
      uint8_t payload[MaxPayloadCopy];
      uint8_t len = 0;
      if (CheckFrame(rx.RxBuffer, rx.RxIndex, payload, &len) == RspStatus)
        return TBytes(payload, payload + len);
    }
  }
}

TBytes Frame(uint8_t cmd, const TBytes& payload) {
  uint8_t out[MaxSendFrame];
  const size_t n = EncodeFrame(payload.data(), static_cast<uint8_t>(payload.size()), cmd, out);
  return TBytes(out, out + n);
}
