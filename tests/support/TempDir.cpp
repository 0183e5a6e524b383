/*
 * Makes a uniquely named scratch directory that goes away with its object, and picks a group name
 * for tests of file ownership.
 */
#include "TempDir.h"

#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

std::string SomeOtherGroup() {
  if (getegid() != 0) {
    const group* g = getgrgid(getegid());
    return g != nullptr ? g->gr_name : "";
  }
  for (const char* name : {"dialout", "tty", "users", "nogroup"}) {
    if (getgrnam(name) != nullptr) return name;
  }
  return "";
}

TTempDir::TTempDir() {
  std::string pattern = (fs::temp_directory_path() / "vestrel-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  Path = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // With ec a failed removal is not thrown out of the destructor.
  fs::remove_all(Path, ec);
}
