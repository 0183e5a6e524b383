#include "SimChild.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Clock.h"
#include "TempDir.h"

TSimChild::TSimChild(const std::vector<std::string>& args, const std::string& stderrPath)
    : errPath_(stderrPath) {
  if (errPath_.empty()) {
    ownDir_ = std::make_unique<TTempDir>();
    errPath_ = *ownDir_ / "stderr";
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> all{VESTREL_SIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  // fork rather than posix_spawn, for the one thing spawn cannot do: tie the simulator's life
  // to this process. Only async-signal-safe calls between fork and exec.
  pid_ = fork();
  if (pid_ < 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent was already gone
    dup2(out[1], 1);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err >= 0) dup2(err, 2);
    execv(VESTREL_SIM_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  outFd_ = out[0];
}

TSimChild::~TSimChild() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGTERM);
    Wait(3000);
    Kill();
  }
  if (outFd_ >= 0) close(outFd_);
}

std::string TSimChild::PortLine(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (out_.find('\n') == std::string::npos) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return "";
    pollfd p{outFd_, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) return "";
    char buf[512];
    const ssize_t n = read(outFd_, buf, sizeof buf);
    if (n <= 0) return "";
    out_.append(buf, size_t(n));
  }
  return out_.substr(0, out_.find('\n'));
}

std::optional<int> TSimChild::Wait(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (!reaped_) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      if (WIFEXITED(st)) exitCode_ = WEXITSTATUS(st);
      break;
    }
    if (NowMs() > deadline) return std::nullopt;
    Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Drain();
  return exitCode_;
}

std::optional<int> TSimChild::Stop(int sig) {
  if (!reaped_) kill(pid_, sig);
  return Wait();
}

void TSimChild::Kill() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

const std::string& TSimChild::Stdout() {
  Drain();
  return out_;
}

std::string TSimChild::Stderr() const {
  std::ifstream in(errPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void TSimChild::Drain() {
  pollfd p{outFd_, POLLIN, 0};
  char buf[4096];
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = read(outFd_, buf, sizeof buf);
    if (n <= 0) break;
    out_.append(buf, size_t(n));
  }
}
