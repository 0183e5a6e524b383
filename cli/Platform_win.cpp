#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform.h"

namespace {

// The command line in UTF-8, which argv points into until the program ends.
std::vector<std::string> Utf8Arguments;
std::vector<char*> Utf8Argv;
// The console's output code page before UseUtf8; 0 when it was not changed.
UINT ConsoleOutputBefore = 0;
constexpr size_t ErrorBufferBytes = 4096;  // more than any message

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the closing zero, counted in size
  return out;
}

// The console outlives the program (it is the shell's), and what the shell runs next may count
// on its own code page. What is still buffered is written first, while the console takes UTF-8.
void PutConsoleBack() {
  std::fflush(nullptr);
  SetConsoleOutputCP(ConsoleOutputBefore);
}

// The exit code a shell gives a program ended by the signal each console event stands for.
volatile LONG InterruptCode = 0;
volatile LONG SecondInterrupt = 0;
// Set with the flag, so that a pause between two status requests ends at once.
HANDLE InterruptEvent = nullptr;
bool InputEnded = false;

// Runs on a thread of its own. Ctrl-C and Ctrl-Break only set the flag. For the console's
// closing, a logoff or a shutdown the process is ended as soon as this returns (or after a
// few seconds), so it does not return: the main thread cancels the run, reports and exits, and
// the process ends with it.
BOOL WINAPI OnConsoleControl(DWORD kind) {
  LONG code = 0;
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      code = 130;
      break;
    case CTRL_CLOSE_EVENT:
      code = 129;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      code = 143;
      break;
    default:
      return FALSE;
  }
  if (InterlockedCompareExchange(&InterruptCode, code, 0) != 0)
    InterlockedExchange(&SecondInterrupt, 1);
  if (InterruptEvent != nullptr) SetEvent(InterruptEvent);
  if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) return TRUE;
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void UseUtf8(int& argc, char**& argv) {
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
    Utf8Arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) Utf8Arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    for (std::string& a : Utf8Arguments) Utf8Argv.push_back(a.data());
    Utf8Argv.push_back(nullptr);
    argc = count;
    argv = Utf8Argv.data();
  }
  // 0: no console at all (output to a pipe or a file, started without one), nothing to switch.
  const UINT before = GetConsoleOutputCP();
  if (before == 0) return;
  if (before != CP_UTF8) {
    if (!SetConsoleOutputCP(CP_UTF8)) return;
    ConsoleOutputBefore = before;
    std::atexit(PutConsoleBack);
  }
  // A stream to the console is handed over as it is: in text mode the C library may first read
  // the bytes in its own code page and pass the console what it made of them (wine's does: the
  // console shows "JoÃ£o"). The console itself ends a line at \n alone. A pipe or a file keeps
  // the text mode it had, \r\n and all.
  for (FILE* stream : {stdout, stderr}) {
    DWORD mode = 0;
    const int fd = _fileno(stream);
    if (!GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode)) continue;
    _setmode(fd, _O_BINARY);
    // Unbuffered, standard error would reach the console a byte at a time, and the console
    // would show each byte of a two-byte character as a character of its own: buffered, each
    // message is written whole when its writer flushes it.
    if (stream == stderr) std::setvbuf(stderr, nullptr, _IOFBF, ErrorBufferBytes);
  }
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
// The C library's _isatty is true of any character device, NUL among them; only a console has
// a console mode.
bool StdinIsTerminal() {
  DWORD mode = 0;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  return in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}
const char* const TerminalDevice = "CON";

// Once: every request asks for it, and a handler added twice would take one Ctrl-C for two. A
// process started ignoring Ctrl-C (its parent's SetConsoleCtrlHandler(NULL, TRUE), or a new
// process group) goes on ignoring it, as nohup's SIGHUP on Linux: the system then calls no
// handler for it.
void CatchInterrupt() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  if (InterruptEvent == nullptr) InterruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// A console's input handle is signalled by any input record, a mouse move or a change of focus
// as well as a key, and stays so until it is read: waited on, it would wake for nothing. Enter
// is therefore looked for every EnterCheckMs, and only while a person is calibrating at the
// console; otherwise only an interrupt or the end of the pause wakes the program.
void PauseForUser(int ms, bool forEnter) {
  constexpr int EnterCheckMs = 50;
  if (Interrupted() || ms <= 0) return;
  const DWORD wait = static_cast<DWORD>(forEnter && ms > EnterCheckMs ? EnterCheckMs : ms);
  if (InterruptEvent != nullptr)
    WaitForSingleObject(InterruptEvent, wait);
  else
    Sleep(wait);
}

bool Interrupted() { return InterruptExitCode() != 0; }
int InterruptExitCode() {
  return static_cast<int>(InterlockedCompareExchange(&InterruptCode, 0, 0));
}
bool Hurried() { return InterlockedCompareExchange(&SecondInterrupt, 0, 0) != 0; }

// A console program has no signal to end by: the exit code is how cmd and a shell under it
// tell.
int EndByInterrupt(int code) { return Interrupted() ? InterruptExitCode() : code; }

// Windows has no SIGPIPE: a write to a closed pipe already fails.
void IgnoreBrokenPipe() {}

// A console is asked key by key; a pipe or a file is read as far as it has bytes.
bool LineEntered() {
  if (InputEnded) return false;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) {
    InputEnded = true;
    return false;
  }
  bool line = false;
  if (StdinIsTerminal()) {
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
    if (!ReadFile(in, buf, waiting < sizeof buf ? waiting : sizeof buf, &got, nullptr) ||
        got == 0) {
      InputEnded = true;
      return line;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (buf[i] == '\n' || buf[i] == '\r') line = true;
    }
  }
}
