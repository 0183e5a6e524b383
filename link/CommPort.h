// The one way to the device: a serial port opened by name, read a byte at a time or as much as
// waits, and written a block at a time. Every failure is thrown as an ECommError; nothing here
// returns an error code.
// One class, two backends chosen by the build: CommPort_unix.cpp (termios) and
// CommPort_win.cpp (the Win32 communications calls, overlapped).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "WaitHandle.h"

// Kinds of failure. 2, 12 and 13 are never raised; the numbers are the ones operators and
// support have always quoted, so they stay as they are.
enum TCommErrorCode : uint8_t {
  ceBaudRate = 1,
  ceStopBits = 3,
  ceParity = 4,
  ceByteSize = 5,
  cePortNameWhileOpen = 6,
  ceNotOpen = 7,
  ceOpen = 8,
  ceWrite = 9,
  ceRead = 10,
  ceClose = 11,
  ceGetState = 14,
  ceSetState = 15,
  ceSetupQueues = 16,
  ceSetTimeouts = 17,
  ceStatus = 18,
};

// Plain record, thrown by value. OSError is errno (GetLastError on Windows), captured at the
// failing call before any clean-up could overwrite it; 0 where no system call failed.
struct ECommError {
  TCommErrorCode Code;
  uint32_t OSError;
};

// A port that is not open, or whose name cannot change because it is, is refused before any
// system call: such a failure has no system reason to tell, whatever OSError holds.
inline constexpr bool FromSystemCall(TCommErrorCode code) {
  return code != ceNotOpen && code != cePortNameWhileOpen;
}

// Millisecond timeouts in the layout of the Win32 COMMTIMEOUTS record; the termios backend
// honours the same bounds in ReadByte and Write.
struct TCommTimeouts {
  uint32_t ReadIntervalTimeout;
  uint32_t ReadTotalTimeoutMultiplier;
  uint32_t ReadTotalTimeoutConstant;
  uint32_t WriteTotalTimeoutMultiplier;
  uint32_t WriteTotalTimeoutConstant;
};

// Line settings in the Win32 DCB encodings: Parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
// StopBits 0 one, 1 one and a half (no termios form), 2 two.
struct TDcb {
  uint32_t DCBlength;
  uint32_t BaudRate;
  uint8_t ByteSize;
  uint8_t Parity;
  uint8_t StopBits;
};

// Per platform: the terminal settings and driver flags to put back (termios), or the read kept
// pending and the calls in flight (Win32).
struct TPlatformState;
// Deleted by the backend that defines it, so that the part both platforms share (CommPort.cpp),
// where a port is made and destroyed, needs only its name.
struct TPlatformStateDelete {
  void operator()(TPlatformState* state) const;
};
using TPlatformStatePtr = std::unique_ptr<TPlatformState, TPlatformStateDelete>;

// One thread only: a port is opened, used and closed by the same thread, and there is no
// locking. On Windows this is more than tidiness: the read kept pending is started by whichever
// call finds none in flight, and Windows ends an overlapped read with "operation aborted" when
// the thread that started it exits, which the port could not tell from its device being pulled
// out.
class TCommPort {
 public:
  bool Opened = false;
  TCommTimeouts Timeouts{};
  std::string PortName = "COM1";
  TDcb Dcb{28, 9600, 8, 0, 0};
  TPortHandle Handle = NullPortHandle;

  TCommPort();
  ~TCommPort();  // closes an open port; never throws
  TCommPort(const TCommPort&) = delete;
  TCommPort& operator=(const TCommPort&) = delete;

  void Open();
  void Close();
  void SetBaudRate(uint32_t rate);
  void SetByteSize(uint8_t size);
  void SetParity(uint8_t parity);
  void SetStopBits(uint8_t stopBits);
  void SetPortName(const std::string& name);
  void Write(const uint8_t* data, uint32_t count);
  uint8_t ReadByte();  // 0 when no byte arrived within the read timeout
  // Up to count bytes of what is waiting, taken in one call where the system allows it, so that
  // a frame costs a call rather than one a byte. Never waits: 0 when nothing is waiting. A line
  // that has failed is thrown as ReadByte throws it.
  uint32_t Read(uint8_t* data, uint32_t count);
  uint32_t BytesAvailable();

  // What to wait on for input while the port is open; NullPortHandle while it is closed. It is
  // signalled (readable) while input waits and also once the line has failed, so that the
  // next BytesAvailable, which reports the failure, is reached; a wake-up that then finds
  // nothing new is harmless.
  TInputHandle InputHandle() const;
  // Waits at most ms milliseconds for input. True when input waits or the line has something
  // to report (a hang-up, a failed read: the next BytesAvailable or ReadByte throws it); false
  // when the time passed, or earlier when a signal arrived (Ctrl-C): the caller looks at what
  // happened and asks again. With ms <= 0 it only looks.
  bool WaitForInput(int ms);

 private:
  // What only one backend keeps, defined in CommPort_unix.cpp or CommPort_win.cpp; set while
  // the port is open.
  TPlatformStatePtr Platform;
};

// True when a failure says the device itself has gone (the adapter was pulled out, the line
// hung up), as opposed to a refusal that may pass: nothing more can be done with that handle.
// ErrorKind (PortFailure.h) decides it.
bool IsDeviceGone(const ECommError& e);

// How a port name becomes what the system opens. On Linux "COMn" (any case, n >= 1) is
// /dev/ttyS{n-1}, a name holding '/' is a path as it stands, any other non-empty name is
// /dev/NAME. On Windows a name already in the \\.\ form is kept and any other gets that
// prefix ("COM12" is \\.\COM12: COM10 and above open only that way). Empty gives "".
std::string DevicePath(const std::string& portName);

// What a message calls the device: on Linux its path, which says where a "COM3" really went;
// on Windows the name without the \\.\ prefix, which is only the system's spelling of it.
std::string DeviceLabel(const std::string& portName);

// Fixed line settings, queue sizes and timeouts of every connection.
inline constexpr uint32_t LineBaudRate = 115200;
inline constexpr uint8_t LineByteSize = 8;
inline constexpr uint8_t LineParity = 0;
inline constexpr uint8_t LineStopBits = 0;
inline constexpr TDcb FixedLine{28, LineBaudRate, LineByteSize, LineParity, LineStopBits};
inline constexpr uint32_t InQueueBytes = 32768;
inline constexpr uint32_t OutQueueBytes = 9216;
inline constexpr TCommTimeouts LineTimeouts{15, 1, 250, 1, 250};
