#include "Diagnostics.h"

#include <cstdio>
#include <cstring>

void PrintError(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", Program, what.c_str());
}

std::string Errno(const std::string& what, int err) { return what + ": " + std::strerror(err); }
