/*
 * Runs a program through posix_spawnp with pipes on its standard input and output, reads its
 * output by lines under a deadline, and ends and reaps it. ReadLine and WaitFor draw on one
 * buffer, so a line taken by either is gone for the other. Once Wait has reaped the child, pid_ is
 * -1 and later calls to Wait and Stop do nothing. The free functions sample a process from /proc,
 * so they need it still there.
 */
#include "Children.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Bench.h"

extern char** environ;

TChild::TChild(const std::vector<std::string>& argv, const std::string& stderrPath,
               const std::vector<std::string>& env) {
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps the parent's ends out of the child; dup2 clears the flag on the copies it
  // makes. A child holding the write end of its own input would never see that input end.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<char*> av;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    // An inherited variable is dropped when `env` names it too: with "LANG=C" given, "LANG=pt_BR"
    // is left out, so the child finds one value.
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
      return x.substr(0, x.find('=')) == name;
    });
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  // Pointers are taken only once `vars` is complete, as growing it could move the strings.
  std::vector<char*> ev;
  for (std::string& v : vars) ev.push_back(v.data());
  ev.push_back(nullptr);
  spawnedNs_ = NowNs();
  const int rc = posix_spawnp(&pid_, av[0], &actions, nullptr, av.data(), ev.data());
  // The parent gives up the child's ends. While it held the output's write end, ReadLine could not
  // see the end of output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  if (err >= 0) ::close(err);
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

TChild::~TChild() {
  Stop();
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> TChild::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The buffer comes before the clock, so a line already received is returned even with a
    // timeout of 0. One read may bring several lines; the rest wait here.
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buf[512];
    const ssize_t got = ::read(out_, buf, sizeof buf);
    // End of output or an error; an unfinished last line stays in the buffer.
    if (got <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(got));
  }
}

std::optional<std::string> TChild::WaitFor(const std::string& prefix, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // One deadline covers all the lines, so a talkative child cannot stretch the wait. Lines
    // without the prefix are discarded.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return std::nullopt;
    auto line = ReadLine(static_cast<int>(left));
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line;
  }
}

void TChild::WriteLine(const std::string& line) {
  const std::string l = line + "\n";
  if (::write(in_, l.data(), l.size()) < 0) {
    // The child has gone; whoever waits for its answer finds out.
  }
}

std::optional<int> TChild::Wait(int timeoutMs) {
  if (pid_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // The system may reuse a reaped pid, and Stop must not signal a stranger.
      pid_ = -1;
      // A death by signal is reported as shells do: SIGTERM, 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TChild::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  // Tests that a status came back, not its value, so an exit with 0 counts as ended.
  if (Wait(2000)) return;
  kill(pid_, SIGKILL);
  Wait(2000);
}

namespace {

std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tasks.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return tasks;
}

}  // namespace

int64_t ProcessCpuNs(pid_t pid) {
  // schedstat counts nanoseconds on the CPU; stat only clock ticks, the fallback.
  int64_t total = 0;
  bool any = false;
  for (const std::string& task : Tasks(pid)) {
    std::ifstream f(task + "/schedstat");
    int64_t ns = 0;
    if (f >> ns) {
      total += ns;
      any = true;
    }
  }
  if (any) return total;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold spaces or ')', so fields are counted from the last
  // ')'. What follows begins at field 3; 14 and 15 are user and system time.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  // At 100 ticks a second, 3 ticks give 30,000,000 ns.
  return (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}

namespace {

int64_t StatusField(const std::string& path, const std::string& key) {
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    // Matching from the line's start keeps "nonvoluntary_ctxt_switches" out; stoll skips the
    // blanks and stops before "kB".
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

}  // namespace

int64_t ProcessSleeps(pid_t pid) {
  int64_t total = 0;
  for (const std::string& task : Tasks(pid)) {
    const int64_t v = StatusField(task + "/status", "voluntary_ctxt_switches");
    // A thread that ended since the listing yields -1 and is skipped, so a vanished process totals
    // 0.
    if (v > 0) total += v;
  }
  return total;
}

int64_t ProcessRssKb(pid_t pid) {
  return StatusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}
