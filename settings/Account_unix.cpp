#include <pwd.h>
#include <unistd.h>

#include "Account.h"
#include "Host.h"

std::string FullNameFromGecos(const char* gecos, const std::string& login) {
  std::string name = gecos != nullptr ? gecos : "";
  name = name.substr(0, name.find(','));
  if (name.find_first_not_of(' ') == std::string::npos) return login;
  return name;
}

std::string UserDisplayName() {
  const passwd* pw = getpwuid(geteuid());
  return FullNameFromGecos(pw != nullptr ? pw->pw_gecos : nullptr, UserLogin());
}
