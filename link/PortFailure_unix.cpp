#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "PortFailure.h"

std::string SystemMessage(uint32_t osError) { return std::strerror(static_cast<int>(osError)); }

TPortTrouble Trouble(const ECommError& e) {
  if (IsDeviceGone(e)) return TPortTrouble::Gone;
  switch (static_cast<int>(e.OSError)) {
    case ENOENT:
      return TPortTrouble::Missing;
    case EBUSY:  // what the port class makes of another holder's lock
      return TPortTrouble::Busy;
    case ENOTTY:  // a regular file, a FIFO, /dev/null: no terminal settings to read
    case EISDIR:
      return TPortTrouble::NotSerial;
    case EACCES:
    case EPERM:
      return TPortTrouble::Access;
    default:
      return TPortTrouble::Other;
  }
}

std::string JoinableGroup(const std::string& devicePath) {
  struct stat st {};
  if (devicePath.empty() || ::stat(devicePath.c_str(), &st) != 0) return {};
  if (st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
  const group* g = ::getgrgid(st.st_gid);
  if (g == nullptr || g->gr_name == nullptr) return {};  // a number nobody could join by name
  return g->gr_name;
}
