#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "Clock.h"

extern char** environ;

namespace {

// A descriptor closed when it goes out of scope, so that no failure of the start leaks one.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
  int Release() { return std::exchange(Fd, -1); }
};

struct TPipe {
  TFd Read, Write;
  explicit TPipe(bool wanted) {
    int p[2];
    if (!wanted) return;
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    Read.Fd = p[0];
    Write.Fd = p[1];
  }
};

// The program's path: as given when it holds a '/', otherwise the first executable of that
// name along the PATH the child will have.
std::string Executable(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& e : env)
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > at ? path.substr(at, end - at) : ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  throw std::runtime_error("cannot start " + name + ": not found in PATH");
}

// What the child does between the vfork and the program: system calls only.
struct TChildSide {
  pid_t Parent;
  int In, Out, Err;
  char* const* Argv;
  char* const* Envp;
};

[[noreturn]] void BecomeProgram(const TChildSide& c) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != c.Parent) _exit(127);
  dup2(c.In, 0);
  dup2(c.Out, 1);
  dup2(c.Err, 2);
  execve(c.Argv[0], c.Argv, c.Envp);
  _exit(127);
}

}  // namespace

TProcess::TProcess(const TSpawn& s) {
  TPipe in(s.StdinPipe), out(s.StdoutFd < 0), err(s.StderrFd < 0 && s.StderrFile.empty());
  TFd errFile, devNull;
  if (s.StderrFd < 0 && !s.StderrFile.empty()) {
    errFile.Fd = open(s.StderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (errFile.Fd < 0) throw std::runtime_error("cannot open " + s.StderrFile);
  }
  devNull.Fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

  // Everything the child needs is built before the vfork: only system calls after.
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
  if (args.empty()) throw std::runtime_error("no program to start");
  args[0] = Executable(args[0], env);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const TChildSide child{
      getpid(),
      s.StdinPipe      ? in.Read.Fd
      : s.StdinFd >= 0 ? s.StdinFd
                       : devNull.Fd,
      s.StdoutFd >= 0 ? s.StdoutFd : out.Write.Fd,
      s.StderrFd >= 0   ? s.StderrFd
      : errFile.Fd >= 0 ? errFile.Fd
                        : err.Write.Fd,
      argv.data(),
      envp.data(),
  };

  // vfork: the child borrows this process's memory until it execs, where fork would copy the
  // page tables of a benchmark holding a whole Qt application first, milliseconds that a timed
  // start would count. It makes only system calls before the exec, and changes nothing here.
  Spawned = NowNs();
  Pid = vfork();
  if (Pid == 0) BecomeProgram(child);
  if (Pid < 0) throw std::runtime_error("vfork failed");
  // Its end, polled beside the pipes; a kernel without pidfds (before 5.3) leaves Wait to look
  // every millisecond.
  PidFd = static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
  InFd = in.Write.Release();
  OutFd = out.Read.Release();
  ErrFd = err.Read.Release();
}

TProcess::~TProcess() {
  Stop();
  for (int fd : {PidFd, InFd, OutFd, ErrFd}) {
    if (fd >= 0) close(fd);
  }
}

size_t TProcess::LineEnd(size_t from, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const size_t nl = Out.find('\n', from);
    if (nl != std::string::npos) return nl;
    const int64_t left = deadline - NowMs();
    if (OutFd < 0 || left <= 0) return std::string::npos;
    Collect(int(left));
  }
}

std::string TProcess::FirstLine(int timeoutMs) {
  const size_t nl = LineEnd(0, timeoutMs);
  return nl == std::string::npos ? "" : Out.substr(0, nl);
}

std::optional<std::string> TProcess::ReadLine(int timeoutMs) {
  const size_t nl = LineEnd(Taken, timeoutMs);
  if (nl == std::string::npos) return std::nullopt;
  std::string line = Out.substr(Taken, nl - Taken);
  Taken = nl + 1;
  return line;
}

std::optional<std::string> TProcess::WaitFor(const std::string& prefix, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (const auto line = ReadLine(int(std::max<int64_t>(deadline - NowMs(), 0)))) {
    if (line->rfind(prefix, 0) == 0) return line;
  }
  return std::nullopt;
}

void TProcess::WriteStdin(const std::string& text) {
  if (InFd >= 0 && write(InFd, text.data(), text.size()) != ssize_t(text.size()))
    throw std::runtime_error("cannot write to the child's standard input");
}

void TProcess::Signal(int sig) {
  if (Pid > 0 && !Reaped) kill(Pid, sig);
}

void TProcess::Collect(int timeoutMs, bool untilExit) {
  pollfd p[3] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}, {untilExit ? PidFd : -1, POLLIN, 0}};
  if (untilExit && PidFd < 0) timeoutMs = std::min(timeoutMs, 1);
  if (poll(p, 3, timeoutMs) <= 0) return;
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
      if (WIFSIGNALED(st)) EndSignal = WTERMSIG(st);
      break;
    }
    const int64_t left = deadline - NowMs();
    if (left < 0) return std::nullopt;
    Collect(int(left), true);
  }
  // What it wrote before it ended; its ends of the pipes are closed, so this is quick.
  const int64_t drainUntil = NowMs() + 1000;
  while ((OutFd >= 0 || ErrFd >= 0) && NowMs() < drainUntil) Collect(50);
  return Code;
}

void TProcess::Stop(int graceMs) {
  if (Pid <= 0 || Reaped) return;
  kill(Pid, SIGTERM);
  Wait(graceMs);
  if (Reaped) return;
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  Reaped = true;
}
