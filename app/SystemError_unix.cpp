/*
 * Groups errno values by kind of port failure; a value not listed, 0 included, comes out as Other.
 */
#include <cerrno>

#include "SystemError.h"

TErrorKind ClassifyError(uint32_t osError) {
  switch (static_cast<int>(osError)) {
    case EACCES:
    case EPERM:
      return TErrorKind::PermissionDenied;
    case ENOENT:
      return TErrorKind::Missing;
    case EBUSY:
      return TErrorKind::Busy;
    case EIO:
    case ENXIO:
    case ENODEV:
      return TErrorKind::Gone;
    // Terminal calls on an ordinary file fail with ENOTTY; opening a directory for writing gives
    // EISDIR.
    case ENOTTY:
    case EISDIR:
      return TErrorKind::NotSerial;
    case EINVAL:
      return TErrorKind::LineRefused;
    case ETIMEDOUT:
      return TErrorKind::TimedOut;
    default:
      return TErrorKind::Other;
  }
}
