// The program from start to end, and the last resort for anything escaping it.
#pragma once

#include <functional>

// Runs start-up and the event loop (`startAndRun`). Event handlers report their own errors;
// an exception escaping start-up or the event loop is reported here, once: a port error or a
// failed conversion as any handler's would be, anything else as the stop box with no text. The
// program still ends normally: the result is always 0, the program's exit code.
int RunProgram(const std::function<void()>& startAndRun);
