// The operating system's side of a port error: why the system refused, in the operator's
// language, and what the operator can do about it. The words are SystemError.cpp's; which
// system errors mean what is one file a platform (errno, GetLastError).
#pragma once

#include <QString>

#include <cstdint>
#include <string>

struct TSystemCause {
  QString Reason;   // short, in Portuguese, to follow "...: " ("permissão negada")
  QString Advice;   // one sentence in Portuguese, or empty when there is nothing to do
  QString Message;  // the system's own message for the error
};

TSystemCause SystemCause(uint32_t osError, const std::string& devicePath);

// What a system error means for the operator.
enum class TErrorKind {
  Other,             // the system's own words are all there is
  PermissionDenied,  // not a member of the device's group
  Missing,           // no such port
  Busy,              // another program holds it
  Gone,              // unplugged, hung up, not answering
  NotSerial,         // a device or file that is no serial port
  BadName,           // a name the system cannot take
  LineRefused,       // the device will not take the line settings
  TimedOut,          // the data did not get out in time
};
TErrorKind ClassifyError(uint32_t osError);
