// The operating system's side of a port error: why the system refused, in the operator's
// language, and what the operator can do about it. One file a platform, since the reasons
// (errno, GetLastError) and the ways out (a group to join) are the platform's own.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

struct TSystemCause {
  QString Reason;   // short, in Portuguese, to follow "...: " ("permissão negada")
  QString Advice;   // one sentence in Portuguese, or empty when there is nothing to do
  QString Message;  // the system's own message for the error, for the technical details
  QString Hint;     // an English paragraph for the technical details, or empty
};

TSystemCause SystemCause(uint32_t osError, const std::string& devicePath);
