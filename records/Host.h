// What a record says about where it was written, and the few system calls that differ between
// Linux (Host_unix.cpp) and Windows (Host_win.cpp). UTF-8 throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

std::string ComputerName();  // empty when the system will not say
std::string UserLogin();     // empty when the system will not say

// An environment variable's value; nothing when unset or empty.
std::optional<std::string> Environment(const char* name);

// A file name in UTF-8 as the file system takes it (Windows' own names are UTF-16).
std::filesystem::path PathFromUtf8(const std::string& utf8);

// The local zone's offset from UTC, in minutes, at a moment (ms since the epoch).
int LocalUtcOffsetMinutes(int64_t utcMs);

// Whether the file system holding a file (or folder) is mounted read-only: a CD, a backup
// medium, a share offered read-only. False when the system will not say.
bool OnReadOnlyFileSystem(const std::string& utf8Path);

// The folders of a path made where missing, and a file made empty where missing, as the user's
// own: on Linux for nobody else to read (0700, 0600: the journal names logins, operators and
// vehicles); on Windows as any file, where the folders under %LOCALAPPDATA% are already the
// user's alone. SQLite gives the files it makes beside a database (-wal, -shm) the database's
// own permissions.
void MakePrivateFolders(const std::string& utf8Path, std::error_code& ec);
void MakePrivateFile(const std::string& utf8Path);
