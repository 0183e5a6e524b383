// What the simulator says on standard error: its failures. The -v trace's frames in words are
// the link's (FrameText.h), shared with vestrel-cli's.
#pragma once

#include <string>

#include "FrameText.h"

inline constexpr const char* Program = "vestrel-sim";

// "vestrel-sim: what" on standard error.
void PrintError(const std::string& what);
// "what: the system's words for err".
std::string Errno(const std::string& what, int err);
