// The program from start to end: the application's set-up before and after its QApplication
// exists, its icon once the window is on screen, and the last resort for anything escaping it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Settings.h"

// What the program settles before its QApplication exists; the benchmarks' copy of the program
// calls it too.
void PrepareApplication();

// Application-wide set-up shared by the program and its tests: Qt's own texts in Portuguese,
// name, desktop entry and the window's face for every window, boxes and drop-down lists
// included. The icon follows once the window is first painted (ApplyApplicationIcon).
void InitApplication();

// Gives the application its icon, which every window without one of its own takes; an icon
// already set is kept.
void ApplyApplicationIcon();

// The workshop's settings (vestrel.toml), read once as the window is made. A file that does not
// parse, or a key of the wrong type, is told in one box once the window is on screen, naming the
// file, the line and the key; the window then goes on without any file's settings (their
// defaults), since a file half read would put wrong names on its records.
TSettings LoadWindowSettings();

// Runs start-up and the event loop (`startAndRun`). Event handlers report their own errors;
// an exception escaping start-up or the event loop is reported here, once: a port error or a
// failed conversion as any handler's would be, anything else as the stop box with no text. The
// program still ends normally: the result is always 0, the program's exit code.
int RunProgram(const std::function<void()>& startAndRun);

// Whether the window has a display to open on, asked before Qt starts: without one, Qt aborts
// with a message that blames the installation. On Linux, nothing (no DISPLAY, no
// WAYLAND_DISPLAY, and no QT_QPA_PLATFORM naming a platform that needs neither) is said, in
// Portuguese and English, with the way to get one; the program then ends with status 1.
std::optional<std::string> NoDisplayMessage();

// Around the making of the QApplication: a display that is named but does not open (no server
// behind DISPLAY, or one that refuses this user) ends the program there with status 1 and
// such a message, in place of Qt's abort. Off again once the QApplication exists.
void WatchDisplayOpening(bool watching);
