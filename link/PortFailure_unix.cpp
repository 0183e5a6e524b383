#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "PortFailure.h"

std::string SystemMessage(uint32_t osError) { return std::strerror(static_cast<int>(osError)); }

// A hung-up terminal answers EIO to every read and write; a USB adapter that is gone answers
// EIO, ENXIO or ENODEV, depending on how far its removal has got. errno means the same at
// every call here, so the failure's code does not count.
TErrorKind SystemErrorKind(const ECommError& e) {
  switch (static_cast<int>(e.OSError)) {
    case EACCES:
    case EPERM:
      return TErrorKind::PermissionDenied;
    case ENOENT:
      return TErrorKind::Missing;
    case EBUSY:  // what the port class makes of another holder's lock
      return TErrorKind::Busy;
    case EIO:
    case ENXIO:
    case ENODEV:
      return TErrorKind::Gone;
    case ENOTTY:  // a regular file, a FIFO, /dev/null: no terminal settings to read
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

ECommError DeviceRemovedFailure() { return {ceRead, ENODEV}; }

std::string JoinableGroup(const std::string& portName) {
  const std::string devicePath = DevicePath(portName);
  struct stat st {};
  if (devicePath.empty() || ::stat(devicePath.c_str(), &st) != 0) return {};
  if (st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
  const group* g = ::getgrgid(st.st_gid);
  if (g == nullptr || g->gr_name == nullptr) return {};  // a number nobody could join by name
  return g->gr_name;
}
