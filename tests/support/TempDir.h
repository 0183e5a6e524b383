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
