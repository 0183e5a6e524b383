// What vestrel-cli needs from the operating system beyond the port class: the command line's
// encoding, the terminal, Ctrl-C and the Enter key. Platform_unix.cpp and
// Platform_win.cpp are the two answers; nothing else in cli/ calls the system directly.
#pragma once

#include <cstdint>
#include <string>

// The command line and the console in UTF-8, as the records and a pipe already are. Linux
// hands the program the bytes typed, UTF-8 already. Windows hands argv over in the ANSI code
// page, which holds few of the world's names and gives everything after bytes that are no UTF-8
// (code page 1252 makes "João" 4A 6F E3 6F): there the command line is read again as the system
// keeps it, in UTF-16, and argc and argv point at its UTF-8 form from then on; a console, which
// would show the bytes in a code page of its own, is switched to UTF-8 until the program ends.
// Called first thing in main.
#ifdef _WIN32
void UseUtf8(int& argc, char**& argv);
#else
inline void UseUtf8(int&, char**&) {}
#endif

// True when standard error is a terminal a person is looking at.
bool StderrIsTerminal();
// True when standard input is a terminal a person can press Enter on: a console on Windows,
// where the C library calls NUL a terminal too.
bool StdinIsTerminal();
// What a loop that reads its own input gives a calibration for its standard input instead.
extern const char* const TerminalDevice;

// From now on whatever would end the program from outside sets a flag rather than ending it, so
// that the outcome of a request is settled and recorded, or a run on the device cancelled,
// first: Ctrl-C, SIGTERM (kill, timeout) and SIGHUP (the terminal went) on Linux, each unless
// it was ignored when the program started (nohup); the console's Ctrl-C, Ctrl-Break, its
// closing, the user's logoff and shutdown on Windows, where the program has a few seconds
// before it is ended.
// Interrupted() reads the flag; InterruptExitCode() is what a shell reports for the program
// ended by that signal (130 for Ctrl-C, 143 SIGTERM, 129 SIGHUP or the console closed), 0 when
// nothing came.
void CatchInterrupt();
bool Interrupted();
int InterruptExitCode();
// True once a second interrupt has come: whoever sent it will not wait for the device, and no
// wait for an answer goes on.
bool Hurried();
// Ends the program by the interrupt that came, once everything it had to do is done, so that a
// shell running it in a loop stops as it would for any program Ctrl-C ended: the handler is reset
// and the signal raised again. Where the system has no such end (Windows) it returns
// InterruptExitCode() for the caller to exit with; code when nothing came.
int EndByInterrupt(int code);
// A reader of standard output that has gone makes writes fail (and the caller say so) rather
// than end the program on the spot.
void IgnoreBrokenPipe();

// Waits up to ms milliseconds, and no longer than it must: an interrupt (above) ends the wait at
// once, and so, with forEnter, does anything to read on standard input (which is left unread,
// for LineEntered). Between two status requests nothing else wakes the program.
void PauseForUser(int ms, bool forEnter);

// True once a whole line (Enter) has been typed on standard input since the last call; never
// waits. An input that has ended, or is not there at all, never gives a line.
bool LineEntered();
