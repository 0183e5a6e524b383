// What an event loop waits on for news from the link: the serial port's input and the port
// monitor's comings and goings. Its own header so that the monitor need not include the port.
#pragma once

#ifdef _WIN32
using TPortHandle = void*;  // a Win32 HANDLE
inline const TPortHandle NullPortHandle = nullptr;
#else
using TPortHandle = int;  // a file descriptor
inline constexpr TPortHandle NullPortHandle = -1;
#endif
// What an event loop waits on for the port's input: the descriptor itself on Linux; on Windows
// the manual-reset event of the one-byte read the port keeps pending while it is open.
using TInputHandle = TPortHandle;
