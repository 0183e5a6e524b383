#include <windows.h>
#include <conio.h>
#include <io.h>

#include <cstdio>

#include "Platform.h"

namespace {

volatile LONG InterruptFlag = 0;
bool InputEnded = false;

BOOL WINAPI OnConsoleControl(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&InterruptFlag, 1);
  return TRUE;
}

}  // namespace

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void CatchInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool Interrupted() { return InterlockedCompareExchange(&InterruptFlag, 0, 0) != 0; }

// A console is asked key by key; a pipe or a file is read as far as it has bytes.
bool LineEntered() {
  if (InputEnded) return false;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    InputEnded = true;
    return false;
  }
  bool line = false;
  if (_isatty(_fileno(stdin))) {
    while (_kbhit()) {
      const int c = _getch();
      if (c == '\r' || c == '\n') line = true;
    }
    return line;
  }
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr)) {
      // Not a pipe: a file, which has all its lines already; a broken pipe has ended.
      if (GetLastError() == ERROR_BROKEN_PIPE || GetFileType(in) != FILE_TYPE_DISK) {
        InputEnded = true;
        return line;
      }
      waiting = 256;
    }
    if (waiting == 0) return line;
    char buf[256];
    DWORD got = 0;
    if (!ReadFile(in, buf, waiting < sizeof buf ? waiting : sizeof buf, &got, nullptr) || got == 0) {
      InputEnded = true;
      return line;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (buf[i] == '\n' || buf[i] == '\r') line = true;
    }
  }
}
