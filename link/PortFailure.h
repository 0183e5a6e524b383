// The English account of a port failure, composed here once for every program that reports one:
// the window's technical details and vestrel-cli's messages say the same thing in the same
// words, naming the port the same way (DeviceLabel). For whoever the operator calls; the
// window's Portuguese sentence for the operator is its own, built on the same ErrorKind.
// One file a platform for the system's part (PortFailure_unix.cpp, PortFailure_win.cpp): what
// an error number means and what the system calls it.
#pragma once

#include <cstdint>
#include <string>

#include "CommPort.h"

// What failed, as a phrase that a device name can follow: "could not open the port".
std::string FailureText(TCommErrorCode code);

// The system's own words for an error number (errno; GetLastError on Windows), in UTF-8,
// without a closing full stop.
std::string SystemMessage(uint32_t osError);

// What a failure comes down to: the one reading of a system error, from which the device's
// going ("gone"), the access advice, the English sentence and the window's Portuguese words
// all come.
enum class TErrorKind {
  Other,             // the system's own words are all there is
  PermissionDenied,  // the system refused this user the device
  Missing,           // no such port
  Busy,              // another program holds it
  NotReleased,       // its driver has not yet let go of it since this program closed it
  Gone,              // unplugged, or its line hung up: nothing more can be done with the handle
  NotSerial,         // a file, a FIFO, /dev/null: something that is no serial port
  BadName,           // a name the system cannot take
  LineRefused,       // the device will not take the line settings
  TimedOut,          // the data did not get out in time
};
// A failure that made no system call (FromSystemCall) is Other, whatever its OSError holds;
// any other is read from its platform's table, SystemErrorKind.
TErrorKind ErrorKind(const ECommError& e);
// One table a platform (errno; GetLastError). The failure's code counts as well as the number:
// on Windows "access denied" at open is another program's hold, on a handle that was open the
// device's going. Callers ask ErrorKind.
TErrorKind SystemErrorKind(const ECommError& e);

// What the port monitor's word that an open port's device was removed (its node gone; its
// SERIALCOMM value gone) stands for: the failure a read would have met, of the kind Gone, in
// this platform's error numbers. Some drivers never fail the pending read of a port whose
// adapter was pulled out, so the monitor's word may be the only one that comes.
ECommError DeviceRemovedFailure();

// Every function below takes the port's name as the operator gave it ("COM3", "ttyUSB0", a
// path) and derives from it what it needs: DeviceLabel to name the port, DevicePath to look
// at the device.

// The group whose members may open the device, worth joining: the group that owns it, when that
// is not root and has read and write access to it. Empty otherwise, where the device cannot be
// looked at, and on Windows, where ports have no such group.
std::string JoinableGroup(const std::string& portName);

// The whole account, in lines: what failed on which port and the system's words for it
// ("could not open the port COM9: ... (error 2)."), then a sentence on what that means and
// what to do, when there is one.
std::string PortFailureDetails(const ECommError& e, const std::string& portName);
