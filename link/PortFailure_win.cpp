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
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(size > 0 ? size : 0));
    if (size > 0)
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), size, nullptr,
                          nullptr);
  }
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text.empty() ? "Windows error " + std::to_string(osError) : text;
}

namespace {

// A call on a handle that was open, where a failure says what became of the device.
bool OnOpenHandle(TCommErrorCode code) {
  return code == ceRead || code == ceWrite || code == ceStatus || code == ceClose;
}

}  // namespace

// Windows refuses a COM port that another program holds with "access denied"; the same error on
// a handle that was open means its device has gone, as do the others in Gone: wine's serial
// driver ends a pending read with ERROR_BROKEN_PIPE when the far end of the line hangs up and
// then answers ERROR_NOT_READY; the drivers of unplugged USB adapters answer one of the others,
// depending on the driver and on how far the removal has got (some deny access to the handle
// they had opened, some abort the read in flight, some refuse the call's parameters). The port
// gives three of its own: on an open handle, end of file for reads that end with nothing one
// after another, and "incomplete" for a call that had not ended a while after its cancel, a
// driver that no longer answers; at open, "pending" for a call of this program's that the
// driver still has from before the port was last closed. There is no group to join.
TErrorKind SystemErrorKind(const ECommError& e) {
  switch (e.OSError) {
    case ERROR_IO_PENDING:
      return e.Code == ceOpen ? TErrorKind::NotReleased : TErrorKind::Other;
    case ERROR_HANDLE_EOF:
    case ERROR_IO_INCOMPLETE:
      return OnOpenHandle(e.Code) ? TErrorKind::Gone : TErrorKind::Other;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TErrorKind::Missing;
    case ERROR_SHARING_VIOLATION:
      return TErrorKind::Busy;
    case ERROR_ACCESS_DENIED:
      return e.Code == ceOpen ? TErrorKind::Busy : TErrorKind::Gone;
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
      return TErrorKind::Gone;
    case ERROR_NOT_FOUND:
      return OnOpenHandle(e.Code) ? TErrorKind::Gone : TErrorKind::Other;
    case ERROR_INVALID_PARAMETER:
      return OnOpenHandle(e.Code) ? TErrorKind::Gone : TErrorKind::LineRefused;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED:
      return TErrorKind::NotSerial;
    case ERROR_INVALID_NAME:
      return TErrorKind::BadName;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
      return TErrorKind::TimedOut;
    default:
      return TErrorKind::Other;
  }
}

std::string JoinableGroup(const std::string&) { return {}; }

ECommError DeviceRemovedFailure() { return {ceRead, ERROR_DEVICE_REMOVED}; }
