// The two arguments the window answers without opening: --help and --version. Any other
// argument is ignored, and the window opens as it always does.
#pragma once

#include <optional>
#include <string>

// What to print for the arguments (argv[1] onwards), or nothing when the window is to open.
// The first of --help (-h) and --version (-V) given is the one answered.
std::optional<std::string> CommandLineAnswer(int argc, const char* const* argv);

// Shows the answer where whoever asked can read it: standard output on Linux; on Windows,
// where the window has no console of its own, its standard output when that was redirected,
// else the console it was started from, else a message box. Returns the exit status.
int ShowCommandLineAnswer(const std::string& text);
