#include "Host.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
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

void MakePrivateFolders(const std::string& utf8Path, std::error_code& ec) {
  ec.clear();
  const std::filesystem::path path(utf8Path);
  std::filesystem::path at;
  for (const std::filesystem::path& part : path) {
    at /= part;
    // Another program may make the same folder at the same moment: that it is there is enough.
    if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
  }
  if (!std::filesystem::is_directory(path, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
}

void MakePrivateFile(const std::string& utf8Path) {
  // Made before SQLite opens it, which would make it readable by all (0644 under the usual
  // umask); one that is there already is left as it is. SQLite reads an empty file as an
  // empty database, and says for itself why a file it cannot open could not be made.
  const int fd = open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
