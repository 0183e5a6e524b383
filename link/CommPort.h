// The one way to the device: a serial port opened by name, read a byte at a time and written a
// block at a time. Every failure is thrown as an ECommError; nothing here returns an error code.
#pragma once

#include <cstdint>
#include <string>

// Plain record, thrown by value. OSError is errno, captured at the failing call before any
// clean-up could overwrite it.
struct ECommError {
  uint8_t Code;
  uint32_t OSError;
};

enum : uint8_t {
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

// Millisecond timeouts in the layout the device's original driver interface used; kept so that
// ReadByte and Write can honour the same bounds.
struct TCommTimeouts {
  uint32_t ReadIntervalTimeout;
  uint32_t ReadTotalTimeoutMultiplier;
  uint32_t ReadTotalTimeoutConstant;
  uint32_t WriteTotalTimeoutMultiplier;
  uint32_t WriteTotalTimeoutConstant;
};

// Line settings in the original encodings: Parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
// StopBits 0 one, 1 one and a half (no termios form), 2 two.
struct TDcb {
  uint32_t DCBlength;
  uint32_t BaudRate;
  uint8_t ByteSize;
  uint8_t Parity;
  uint8_t StopBits;
};

class TCommPort {
 public:
  bool Opened = false;
  TCommTimeouts Timeouts{};
  std::string PortName = "COM1";
  TDcb Dcb{};
  int Handle = -1;  // -1 is the null handle
  // Requested driver queue sizes; termios has no call for them, so Open only keeps them.
  uint32_t InQueueSize = 0;
  uint32_t OutQueueSize = 0;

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
  uint32_t BytesAvailable();
};

// How a port name becomes a device path: "COMn" (any case, n >= 1) is /dev/ttyS{n-1}, a name
// holding '/' is a path as it stands, any other non-empty name is /dev/NAME. Empty gives "".
std::string DevicePath(const std::string& portName);

// Fixed line settings and queue sizes of every connection.
inline constexpr uint32_t LineBaudRate = 115200;
inline constexpr uint8_t LineByteSize = 8;
inline constexpr uint8_t LineParity = 0;
inline constexpr uint8_t LineStopBits = 0;
