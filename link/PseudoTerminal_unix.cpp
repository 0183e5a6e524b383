/*
 * Tells a pseudo-terminal from other ports by the text of its path, following at most one symbolic
 * link from the device path.
 */
#include "PseudoTerminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>

#include "PortFailure.h"

namespace {

bool IsPseudoTerminal(std::string_view path) { return path.substr(0, 9) == "/dev/pts/"; }

}  // namespace

std::optional<std::string> PseudoTerminalMark(const std::string& name) {
  const std::string path = DevicePath(name);
  struct stat st {};
  // A missing path takes this branch too, so a vanished /dev/pts/5 still yields the empty mark.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    if (IsPseudoTerminal(path)) return std::string();
    return std::nullopt;
  }
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  // readlink writes no terminator, so the view is bounded by n.
  if (n <= 0 || !IsPseudoTerminal(std::string_view(target, static_cast<size_t>(n))))
    return std::nullopt;
  // The link itself, which a simulator started again replaces, even by one of the same target.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}
