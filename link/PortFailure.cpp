#include "PortFailure.h"

std::string FailureText(TCommErrorCode code) {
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
  return "serial port failure " + std::to_string(static_cast<int>(code)) + " on the port";
}
