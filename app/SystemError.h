// The operating system's side of a port error: why the system refused, in the operator's
// language, and what the operator can do about it. Only the words are the window's: which
// system errors mean what is link/'s ErrorKind, the same reading as the English details.
#pragma once

#include <QString>

#include <string>

#include "CommPort.h"

struct TSystemCause {
  QString Reason;   // short, in Portuguese, to follow "...: " ("permissão negada")
  QString Advice;   // one sentence in Portuguese, or empty when there is nothing to do
  QString Message;  // the system's own message for the error
};

// Empty Reason and Advice for a failure that made no system call.
TSystemCause SystemCause(const ECommError& e, const std::string& devicePath);
