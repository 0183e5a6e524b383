// vestrel-cli as scripts use it, in loops: one status request per process, timed from just
// before the spawn to the exit reaped, against a simulator that stays up the whole time. Beside
// it --version, the process alone, and --port auto, which on a machine without a single USB
// adapter stops after the discovery: the two differ by what finding the adapter costs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Bench.h"
#include "SimChild.h"

extern char** environ;

namespace {

// The run's time in milliseconds and its exit code; nullopt when it could not be started.
std::optional<std::pair<double, int>> TimedRun(std::vector<std::string> argv, int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  std::vector<char*> av;
  for (std::string& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid = -1;
  const int64_t t0 = NowNs();
  const int rc = posix_spawn(&pid, av[0], &actions, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double ms = static_cast<double>(NowNs() - t0) / 1e6;
  return std::make_pair(ms, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

void RunCli(const TBenchConfig& c, TResults& r) {
  std::fprintf(stderr, "vestrel-cli status, %d runs...\n", c.CliRuns);
  TSimChild sim({}, c.ChildLog);
  const std::string port = sim.PortLine();
  if (port.empty()) {
    r.Problems.push_back("vestrel-cli: vestrel-sim did not start");
    return;
  }
  const int log = open(c.ChildLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  std::vector<double> status, version, automatic;
  TCliFigures& f = r.Cli;
  for (int run = -1; run < c.CliRuns; ++run) {  // run -1 warms the file cache
    const auto s = TimedRun({c.CliPath, "--port", port, "status"}, log);
    const auto v = TimedRun({c.CliPath, "--version"}, log);
    const auto a = TimedRun({c.CliPath, "--port", "auto", "status"}, log);
    if (!s || !v || !a) {
      r.Problems.push_back("vestrel-cli: cannot start " + c.CliPath);
      break;
    }
    if (s->second != 0) f.AllAnswered = false;
    if (run < 0) continue;
    status.push_back(s->first);
    version.push_back(v->first);
    automatic.push_back(a->first);
  }
  if (log >= 0) close(log);
  if (!f.AllAnswered) r.Problems.push_back("vestrel-cli: a status run did not exit 0");
  if (status.empty()) return;
  f.Ran = true;
  f.Runs = static_cast<int>(status.size());
  f.StatusMedianMs = Percentile(status, 0.5);
  f.StatusMinMs = Percentile(status, 0);
  f.StatusMaxMs = Percentile(status, 1);
  f.VersionMedianMs = Percentile(version, 0.5);
  f.AutoMedianMs = Percentile(automatic, 0.5);
}
