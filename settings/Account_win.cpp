#include <windows.h>
#define SECURITY_WIN32
#include <secext.h>

#include "Account.h"
#include "Host.h"

// A local account has no display name unless someone typed one in; a domain account has the
// directory's.
std::string UserDisplayName() {
  ULONG size = 0;
  GetUserNameExW(NameDisplay, nullptr, &size);
  if (size > 1) {
    std::wstring name(size, L'\0');
    if (GetUserNameExW(NameDisplay, name.data(), &size) && size > 0) {
      name.resize(size);
      int bytes = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(size), nullptr, 0,
                                      nullptr, nullptr);
      std::string out(bytes > 0 ? bytes : 0, '\0');
      if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(size), out.data(), bytes,
                            nullptr, nullptr);
      if (!out.empty()) return out;
    }
  }
  return UserLogin();
}
