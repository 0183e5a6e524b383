// The operator's words for a port error: why the system refused, in Portuguese, and what the
// operator can do about it. Only the words are the window's: which system errors mean what is
// link/'s ErrorKind, the same reading as the English details.
#pragma once

#include <QString>

#include <string>

#include "CommPort.h"

struct TOperatorCause {
  QString Reason;  // short, in Portuguese, to follow "...: " ("permissão negada")
  QString Advice;  // one sentence in Portuguese, or empty when there is nothing to do
  // The same when the window opens the port again by itself once the device is back: no word
  // of the operator opening it.
  QString AdviceWhenReopening;
  QString Message;  // the system's own message for the error
};

// Empty Reason and Advice for a failure that made no system call. portName is the port as the
// operator named it; the group worth joining is looked up on the device it reaches.
TOperatorCause OperatorCause(const ECommError& e, const std::string& portName);
