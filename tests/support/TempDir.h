// A directory of its own for each test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string operator/(const std::string& name) const { return (Path / name).string(); }
  std::filesystem::path Path;
};

// A group other than root's that this process may give a scratch file to (its own; as root, a
// usual one such as "dialout"), to stand for the group that owns a device. Empty when there is
// none.
std::string SomeOtherGroup();
