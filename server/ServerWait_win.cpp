// Winsock first: windows.h would bring the old one.
#include <winsock2.h>

#include <windows.h>

#include <system_error>

#include "Connection.h"
#include "ServerWait.h"

TLookupSignal::TLookupSignal() {
  ReadEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ReadEnd)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  WriteEnd = ReadEnd;
}

TLookupSignal::~TLookupSignal() { CloseHandle(ReadEnd); }

void TLookupSignal::Raise() { SetEvent(WriteEnd); }

TSocketsInUse::TSocketsInUse() {
  WSADATA data;
  Started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

TSocketsInUse::~TSocketsInUse() {
  if (Started) WSACleanup();
}

bool SocketReady(int socket, bool read, bool write) {
  const SOCKET s = static_cast<SOCKET>(socket);
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  if (read) FD_SET(s, &readable);
  if (write) FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval now{0, 0};
  return select(0, &readable, &writable, &failed, &now) > 0;
}

void WaitOnce(const TServerWait& wait, std::optional<TServerClock::time_point> until) {
  std::optional<TServerClock::time_point> end = wait.Deadline;
  if (until && (!end || *until < *end)) end = until;
  DWORD timeoutMs = INFINITE;
  if (end) {
    const auto left = *end - TServerClock::now();
    timeoutMs =
        left <= TServerClock::duration::zero()
            ? 0
            : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  if (wait.Lookup != NullPortHandle) {
    WaitForSingleObject(wait.Lookup, timeoutMs);
    return;
  }
  if (wait.Socket < 0) {
    Sleep(timeoutMs == INFINITE ? 0 : timeoutMs);
    return;
  }
  // select(), as libpq waits itself: a refused connect is reported among the exceptions,
  // which WSAPoll did not report before Windows 10 2004.
  const SOCKET socket = static_cast<SOCKET>(wait.Socket);
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  if (wait.Read) FD_SET(socket, &readable);
  if (wait.Write) FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  select(0, &readable, &writable, &failed, timeoutMs == INFINITE ? nullptr : &tv);
}
