#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "PortFailure.h"

std::string SystemMessage(uint32_t osError) { return std::strerror(static_cast<int>(osError)); }

std::string OwningGroup(const std::string& devicePath) {
  struct stat st {};
  if (devicePath.empty() || ::stat(devicePath.c_str(), &st) != 0) return {};
  const group* g = ::getgrgid(st.st_gid);
  if (g == nullptr || g->gr_name == nullptr) return std::to_string(st.st_gid);
  return g->gr_name;
}

// Serial devices are opened by the members of the group that owns them; that group is the one
// to join, whatever this distribution calls it. Membership is read at login.
std::string AccessHint(const std::string& devicePath, uint32_t osError) {
  if (osError != EACCES && osError != EPERM) return {};
  const std::string owner = OwningGroup(devicePath);
  std::string hint = "The system refused access to the device. ";
  hint += owner.empty()
              ? "Serial devices usually belong to the group \"dialout\": add your user to the "
                "group that owns the device"
              : "The device belongs to the group \"" + owner + "\": add your user to that group";
  hint += " (for example: sudo usermod -aG " + (owner.empty() ? std::string("dialout") : owner) +
          " $USER), then log out and log in again so that the new membership takes effect.";
  return hint;
}
