#include "SimChild.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "TempDir.h"

namespace {

// Appended to, so that a test that starts the simulator again keeps the first one's trace.
int OpenStderr(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

}  // namespace

TSimChild::TSimChild(const std::vector<std::string>& args, const std::string& stderrPath)
    : ErrPath(stderrPath) {
  if (ErrPath.empty()) {
    OwnDir = std::make_unique<TTempDir>();
    ErrPath = *OwnDir / "stderr";
  }
  TProcess::TSpawn spawn;
  spawn.Argv = {VESTREL_SIM_PATH};
  spawn.Argv.insert(spawn.Argv.end(), args.begin(), args.end());
  spawn.StderrFd = OpenStderr(ErrPath);
  try {
    Process = std::make_unique<TProcess>(spawn);
  } catch (...) {
    close(spawn.StderrFd);
    throw;
  }
  close(spawn.StderrFd);  // the child has its own copy
}

TSimChild::~TSimChild() {
  Process->Signal(SIGTERM);
  if (!Process->Wait(3000)) Kill();
}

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
