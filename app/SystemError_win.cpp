#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "SystemError.h"

// No group to join on Windows: a COM port that refuses access is one that another program
// holds.
TErrorKind ClassifyError(uint32_t osError) {
  switch (osError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TErrorKind::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return TErrorKind::Busy;
    case ERROR_BROKEN_PIPE:  // the read kept pending, when the far end hangs up
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
      return TErrorKind::Gone;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED:
      return TErrorKind::NotSerial;
    case ERROR_INVALID_NAME:
      return TErrorKind::BadName;
    case ERROR_INVALID_PARAMETER:
      return TErrorKind::LineRefused;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
      return TErrorKind::TimedOut;
    default:
      return TErrorKind::Other;
  }
}
