// What vestrel-cli needs from the operating system beyond the port class: the terminal, Ctrl-C
// and the Enter key. Platform_unix.cpp and
// Platform_win.cpp are the two answers; nothing else in cli/ calls the system directly.
#pragma once

#include <cstdint>
#include <string>

// True when standard error is a terminal a person is looking at.
bool StderrIsTerminal();

// From now on Ctrl-C (SIGINT, or the console's Ctrl-C and Ctrl-Break) sets a flag rather than
// ending the program; Interrupted() reads it.
void CatchInterrupt();
bool Interrupted();

// True once a whole line (Enter) has been typed on standard input since the last call; never
// waits. An input that has ended, or is not there at all, never gives a line.
bool LineEntered();
