// The one recipe for a raw serial line under termios: every program on our line (the port
// class, the simulator, the tests) sets its terminal through here, so that what the line
// carries can be read off one place.
#pragma once

#include <termios.h>

#include "CommPort.h"

// Raw and binary-transparent: no byte rewritten or swallowed (XON/XOFF, CR/LF, the eighth bit,
// parity marks), no echo, no signals, receiver on, no carrier needed. VMIN and VTIME are 0, so
// a read never waits in the driver: an empty queue reads 0 bytes at once (EAGAIN only with
// VMIN above 0), and so does a line that has hung up; whoever reads tells the two apart with
// poll, which reports a hung-up line as readable. Flow control (CRTSCTS) and the modem lines
// (HUPCL) are left as the driver has them.
void PutRaw(termios& t);

// PutRaw plus the speed, byte size, parity and stop bits of dcb. False when termios has no form
// for one of them (one and a half stop bits, a rate it does not know).
bool PutLine(termios& t, const TDcb& dcb);

// tcsetattr succeeds when any part of a request was taken, so what was asked for is checked
// against what the terminal reports.
bool LineTaken(const termios& want, const termios& got);

// Puts the line settings of dcb over `base` (the terminal's current settings) and applies
// them. Returns 0, or the errno of the refusal; a value the terminal cannot take is EINVAL, as
// a driver refusing it would report. On a refusal the terminal is put back to `base`.
int ApplyLine(int fd, const termios& base, const TDcb& dcb);

// The device's fixed line, raw, on fd: for the simulator and the tests, which have no port
// object of their own. Returns 0 or the errno of the failing call.
int SetFixedLine(int fd);
