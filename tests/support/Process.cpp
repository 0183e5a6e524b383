#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Clock.h"

extern char** environ;

TProcess::TProcess(const TSpawn& s) {
  int in[2] = {-1, -1}, out[2], err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (s.StderrFd < 0 && pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (s.StdinPipe && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  // Everything the child needs is built before the fork: only async-signal-safe calls after.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& u : s.Unset) drop = drop || u == name;
    for (const std::string& a : s.Env) drop = drop || a.substr(0, a.find('=')) == name;
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), s.Env.begin(), s.Env.end());
  std::vector<std::string> args = s.Argv;
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();

  Pid = fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(s.StdinPipe ? in[0] : s.StdinFd >= 0 ? s.StdinFd : devNull, 0);
    dup2(s.StdoutFd >= 0 ? s.StdoutFd : out[1], 1);
    dup2(s.StderrFd >= 0 ? s.StderrFd : err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(devNull);
  close(out[1]);
  OutFd = out[0];
  if (err[1] >= 0) close(err[1]);
  ErrFd = err[0];
  if (s.StdinPipe) {
    close(in[0]);
    InFd = in[1];
  }
}

TProcess::~TProcess() {
  if (Pid > 0 && !Reaped) {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
  for (int fd : {InFd, OutFd, ErrFd}) {
    if (fd >= 0) close(fd);
  }
}

std::string TProcess::FirstLine(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (Out.find('\n') == std::string::npos) {
    const int64_t left = deadline - NowMs();
    pollfd p{OutFd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) return "";
    char buf[512];
    const ssize_t n = read(OutFd, buf, sizeof buf);
    if (n <= 0) return "";
    Out.append(buf, size_t(n));
  }
  return Out.substr(0, Out.find('\n'));
}

void TProcess::WriteStdin(const std::string& text) {
  if (InFd >= 0 && write(InFd, text.data(), text.size()) != ssize_t(text.size()))
    throw std::runtime_error("cannot write to the child's standard input");
}

void TProcess::Signal(int sig) {
  if (Pid > 0 && !Reaped) kill(Pid, sig);
}

void TProcess::Collect(int timeoutMs) {
  pollfd p[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
  if (poll(p, 2, timeoutMs) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
    char buf[4096];
    const ssize_t n = read(p[i].fd, buf, sizeof buf);
    if (n > 0) (i == 0 ? Out : Err).append(buf, size_t(n));
    if (n <= 0) {  // the end of that stream: stop asking
      close(p[i].fd);
      (i == 0 ? OutFd : ErrFd) = -1;
    }
  }
}

void TProcess::Drain() {
  while (OutFd >= 0 || ErrFd >= 0) {
    const size_t before = Out.size() + Err.size();
    const bool open = OutFd >= 0 || ErrFd >= 0;
    Collect(0);
    if (Out.size() + Err.size() == before && open == (OutFd >= 0 || ErrFd >= 0)) break;
  }
}

std::optional<int> TProcess::Wait(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (!Reaped) {
    int st = 0;
    if (waitpid(Pid, &st, WNOHANG) == Pid) {
      Reaped = true;
      if (WIFEXITED(st)) Code = WEXITSTATUS(st);
      break;
    }
    if (NowMs() > deadline) return std::nullopt;
    if (OutFd >= 0 || ErrFd >= 0)
      Collect(5);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What it wrote before it ended; its ends of the pipes are closed, so this is quick.
  const int64_t drainUntil = NowMs() + 1000;
  while ((OutFd >= 0 || ErrFd >= 0) && NowMs() < drainUntil) Collect(50);
  return Code;
}
