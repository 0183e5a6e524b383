#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "PortFailure.h"

// In the language of the user's Windows, hence the wide call and UTF-8.
std::string SystemMessage(uint32_t osError) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, osError, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0,
                                         nullptr, nullptr);
    text.resize(static_cast<size_t>(size > 0 ? size : 0));
    if (size > 0)
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), size, nullptr,
                          nullptr);
  }
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text.empty() ? "Windows error " + std::to_string(osError) : text;
}

// Windows refuses a COM port that another program holds with "access denied"; the same error
// on a handle that was open means its device has gone. There is no group to join.
TPortTrouble Trouble(const ECommError& e) {
  if (e.Code == ceOpen && (e.OSError == ERROR_ACCESS_DENIED || e.OSError == ERROR_SHARING_VIOLATION))
    return TPortTrouble::Busy;
  if (IsDeviceGone(e)) return TPortTrouble::Gone;
  switch (e.OSError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TPortTrouble::Missing;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return TPortTrouble::NotSerial;
    default:
      return TPortTrouble::Other;
  }
}

std::string JoinableGroup(const std::string&) { return {}; }
