/*
 * Builds the English account of a port failure from its code, its system error and the port's
 * name. ErrorKind sorts the failure first, and PortFailureDetails then joins the phrase from
 * FailureText, the device label and the system's words into one sentence. A second line of advice
 * follows for the kinds that have some. No state is kept between calls, though the advice on
 * refused access asks about the device's group at the time of the call.
 */
#include "PortFailure.h"

TErrorKind ErrorKind(const ECommError& e) {
  return FromSystemCall(e.Code) ? SystemErrorKind(e) : TErrorKind::Other;
}

// True for Gone alone: a port that is Missing or Busy does not count.
bool IsDeviceGone(const ECommError& e) { return ErrorKind(e) == TErrorKind::Gone; }

std::string FailureText(TCommErrorCode code) {
  // There is no default, so a compiler can warn when a new code has no phrase here. Each phrase
  // ends in "port" because the caller appends the device label straight after it.
  switch (code) {
    case ceBaudRate:
      return "the device refused the baud rate of the port";
    case ceStopBits:
      return "the device refused the stop bits of the port";
    case ceParity:
      return "the device refused the parity of the port";
    case ceByteSize:
      return "the device refused the byte size of the port";
    case cePortNameWhileOpen:
      return "the name cannot change while open: the port";
    case ceNotOpen:
      return "not open: the port";
    case ceOpen:
      return "could not open the port";
    case ceWrite:
      return "could not write to the port";
    case ceRead:
      return "could not read from the port";
    case ceClose:
      return "could not close the port";
    case ceGetState:
      return "could not read the line settings of the port";
    case ceSetState:
      return "could not apply the line settings to the port";
    case ceSetupQueues:
      return "could not set the queue sizes of the port";
    case ceSetTimeouts:
      return "could not set the timeouts of the port";
    case ceStatus:
      return "could not query the line status of the port";
  }
  // Reached by a value outside the listed codes; 42 gives "serial port failure 42 on the port",
  // which still takes a label after it.
  return "serial port failure " + std::to_string(static_cast<int>(code)) + " on the port";
}

namespace {

// Serial devices are opened by the members of the group that owns them; membership is read at
// login. Root's group is no group to join, and a group without read-write access no help.
std::string AccessAdvice(const std::string& portName) {
  const std::string group = JoinableGroup(portName);
  // Empty also where the device cannot be looked at and on Windows, so this wording has to hold
  // without naming a group.
  if (group.empty())
    return "The system refused access to the device, and no group that could be joined may "
           "read and write it: ask the administrator of this computer for access to it.";
  // The -a matters: without it usermod -G would replace the user's other supplementary groups.
  // $USER is left as text for the operator's shell to expand.
  return "The system refused access to the device. It belongs to the group \"" + group +
         "\": add your user to that group (for example: sudo usermod -aG " + group +
         " $USER), then log out and log in again so that the new membership takes effect.";
}

}  // namespace

std::string PortFailureDetails(const ECommError& e, const std::string& portName) {
  const std::string label = DeviceLabel(portName);
  std::string text =
      FailureText(e.Code) + " " + (label.empty() ? std::string("(no port name given)") : label);
  // A port that was not open failed no system call: there is no system reason to tell.
  if (FromSystemCall(e.Code))
    text += ": " + SystemMessage(e.OSError) + " (error " + std::to_string(e.OSError) + ")";
  // The full stop is added here for both forms, with or without a system reason, which is why
  // SystemMessage must return its words without one.
  text += ".";
  // Each piece of advice brings its own leading line break, so a kind without advice leaves no
  // empty line at the end.
  switch (ErrorKind(e)) {
    case TErrorKind::Missing:
      text += "\nThere is no such port: check its name, and that the adapter is plugged in.";
      break;
    case TErrorKind::Busy:
      text +=
          "\nAnother program holds the port (the Vestrel window or another vestrel-cli, "
          "for example): close it and try again.";
      break;
    case TErrorKind::NotReleased:
      text +=
          "\nThe port's driver has not let go of it since it was last closed here: an "
          "operation it was asked to cancel has not ended. Wait a moment and open it again, "
          "or unplug the adapter and plug it in again.";
      break;
    case TErrorKind::Gone:
      text += "\nThe device has gone: it was unplugged, or its line hung up.";
      break;
    case TErrorKind::NotSerial:
      text += "\n" + label + " is not a serial port.";
      break;
    case TErrorKind::PermissionDenied:
      // Two appends: where the advice is a constant (Windows), GCC 12 takes "\n" + it for an
      // overlapping copy and warns.
      text += '\n';
      text += AccessAdvice(portName);
      break;
    // These kinds add nothing to the first sentence. Failures that made no system call end here
    // too, as ErrorKind makes them Other. They are listed rather than left to a default so that a
    // new kind can be noticed by the compiler.
    case TErrorKind::Other:
    case TErrorKind::BadName:
    case TErrorKind::LineRefused:
    case TErrorKind::TimedOut:
      break;
  }
  return text;
}
