#include "Host.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The name the account logged in with: $LOGNAME is what a login sets, and may differ from the
// first name the user database gives the same uid.
std::string UserLogin() {
  if (auto login = Environment("LOGNAME")) return *login;
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  return "";
}

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::filesystem::path PathFromUtf8(const std::string& utf8) { return utf8; }

int LocalUtcOffsetMinutes(int64_t utcMs) {
  std::time_t t = static_cast<std::time_t>(utcMs / 1000);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff / 60);
}

bool OnReadOnlyFileSystem(const std::string& utf8Path) {
  struct statvfs fs {};
  return statvfs(utf8Path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}
