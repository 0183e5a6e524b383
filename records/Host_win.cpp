/*
 * Answers the journal's questions about the machine, user, environment and file system through
 * Windows' wide-character calls. Text crosses between UTF-8 and UTF-16 in two local helpers, so
 * callers handle UTF-8 alone. A failed query comes back as an empty, absent, zero or false result;
 * only folder making reports an error code.
 */
#include "Host.h"

#include <windows.h>

#include <ctime>

namespace {

std::string Utf8(const wchar_t* text, int length) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// Measured first, then filled; an empty or unconvertible text gives an empty string.
std::wstring Wide(const std::string& text) {
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "";
  // On success size no longer counts the closing zero, unlike GetUserNameW's below.
  return Utf8(name, static_cast<int>(size));
}

std::string UserLogin() {
  wchar_t name[257];
  DWORD size = 257;
  if (!GetUserNameW(name, &size) || size == 0) return "";
  return Utf8(name, static_cast<int>(size - 1));  // size counts the closing zero
}

std::optional<std::string> Environment(const char* name) {
  std::wstring wideName = Wide(name);
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  // This size includes the closing zero: 0 is unset, 1 is set but empty.
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  if (size == 0) return std::nullopt;
  // The second call leaves the zero out: "abc" gives 4 above, 3 here.
  return Utf8(value.data(), static_cast<int>(size));
}

std::filesystem::path PathFromUtf8(const std::string& utf8) { return Wide(utf8); }

// Windows has no tm_gmtoff: the offset is the local calendar time read back as if it were UTC,
// less the moment itself.
int LocalUtcOffsetMinutes(int64_t utcMs) {
  __time64_t t = utcMs / 1000;
  std::tm local{};
  if (_localtime64_s(&local, &t) != 0) return 0;
  // At UTC-3 the difference is -10800 seconds, so -180.
  return static_cast<int>((_mkgmtime64(&local) - t) / 60);
}

bool OnReadOnlyFileSystem(const std::string& utf8Path) {
  wchar_t volume[MAX_PATH + 1];
  DWORD flags = 0;
  return GetVolumePathNameW(Wide(utf8Path).c_str(), volume, MAX_PATH + 1) &&
         GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_READ_ONLY_VOLUME) != 0;
}

void MakePrivateFolders(const std::string& utf8Path, std::error_code& ec) {
  std::filesystem::create_directories(PathFromUtf8(utf8Path), ec);
}

// The journal's SQLITE_OPEN_CREATE makes the file instead.
void MakePrivateFile(const std::string&) {}
