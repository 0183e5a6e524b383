/*
 * Prints the answer; a failed flush gives exit status 1.
 */
#include <cstdio>

#include "CommandLine.h"

int ShowCommandLineAnswer(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
