// The window is a GUI program: Windows gives it no console, and a console it is started from
// does not wait for it. Redirected output (vestrel.exe --help > help.txt, or through a pipe)
// is written where it was sent; otherwise the text goes to the console the program was started
// from, which shows it after the prompt that console already printed; started from Explorer or
// a shortcut there is none, and a message box shows it.
#include <windows.h>

#include <string>

#include "CommandLine.h"

namespace {

std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

bool WriteAll(HANDLE h, const std::string& text) {
  DWORD written = 0;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
         written == text.size();
}

}  // namespace

int ShowCommandLineAnswer(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN)
    return WriteAll(out, text) ? 0 : 1;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      const std::wstring wide = L"\r\n" + Wide(text);
      DWORD written = 0;
      const BOOL ok =
          WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      CloseHandle(console);
      FreeConsole();
      return ok ? 0 : 1;
    }
    FreeConsole();
  }
  MessageBoxW(nullptr, Wide(text).c_str(), L"Vestrel", MB_OK | MB_ICONINFORMATION);
  return 0;
}
