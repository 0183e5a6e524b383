// Who is logged in, as a person would sign: the default operator of a station.
#pragma once

#include <string>

// The login's full name (UTF-8): on Linux the user database's GECOS field up to its first
// comma, on Windows the account's display name; the login itself when the system has no name
// for it, and empty when it will not even say the login.
std::string UserDisplayName();

#ifndef _WIN32
// The full name in a GECOS field ("Joana Silva,Sala 3,,"), else the login.
std::string FullNameFromGecos(const char* gecos, const std::string& login);
#endif
