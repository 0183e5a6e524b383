/*
 * Drives the simulator through a TProcess, which does the spawning, piping and reaping. Standard
 * output is collected in that process's Out, while standard error goes to a file that is read
 * afresh on request. Cable changes are signals, and plugging back in is recognised by a new line
 * in Out.
 */
#include "SimChild.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "TempDir.h"

TSimChild::TSimChild(const std::vector<std::string>& args, const std::string& stderrPath)
    : ErrPath(stderrPath) {
  if (ErrPath.empty()) {
    OwnDir = std::make_unique<TTempDir>();
    ErrPath = *OwnDir / "stderr";
  }
  TProcess::TSpawn spawn;
  spawn.Argv = {VESTREL_SIM_PATH};
  spawn.Argv.insert(spawn.Argv.end(), args.begin(), args.end());
  // Appended to, so that a test that starts the simulator again keeps the first one's trace.
  spawn.StderrFile = ErrPath;
  Process = std::make_unique<TProcess>(spawn);
}

// Members are destroyed in reverse order, so Process has ended before OwnDir removes the directory
// holding its stderr file.
TSimChild::~TSimChild() = default;  // the process stops itself: SIGTERM, then SIGKILL

std::string TSimChild::PortLine(int timeoutMs) { return Process->FirstLine(timeoutMs); }

std::optional<int> TSimChild::Wait(int timeoutMs) { return Process->Wait(timeoutMs); }

std::optional<int> TSimChild::Stop(int sig) {
  Process->Signal(sig);
  return Wait();
}

void TSimChild::Kill() {
  Process->Signal(SIGKILL);
  Process->Wait(5000);
}

void TSimChild::PullCable() { Process->Signal(SIGUSR1); }

std::string TSimChild::PlugCableBack(int timeoutMs) {
  Process->Drain();
  const auto lines = [this] { return std::count(Process->Out.begin(), Process->Out.end(), '\n'); };
  // Counted after the drain and before the signal, so only a later newline ends the loop; ReadLine
  // may first hand out older lines that PortLine left untaken.
  const auto before = lines();
  Process->Signal(SIGUSR2);
  while (lines() == before)
    if (!Process->ReadLine(timeoutMs)) return "";
  const std::string& out = Process->Out;
  // With Out "/dev/pts/3\n/dev/pts/4\n", end is 21 and start 10, giving the ten characters from
  // 11.
  const size_t end = out.rfind('\n');
  const size_t start = out.rfind('\n', end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1,
                    end - (start == std::string::npos ? 0 : start + 1));
}

const std::string& TSimChild::Stdout() {
  Process->Drain();
  return Process->Out;
}

std::string TSimChild::Stderr() const {
  std::ifstream in(ErrPath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
