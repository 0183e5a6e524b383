// TCommPort over the Win32 communications calls. The driver owns every line setting this class
// does not (flow control, handshaking lines, special characters): Open reads them and puts back
// only the four it controls. The Win32 DCB stays inside this file; callers see TDcb, which
// already uses the DCB's encodings.
#include "CommPort.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "CommPort_p.h"

namespace {

HANDLE Win(TPortHandle handle) { return static_cast<HANDLE>(handle); }

void PutLine(DCB& dcb, const TDcb& line) {
  dcb.BaudRate = line.BaudRate;
  dcb.ByteSize = line.ByteSize;
  dcb.Parity = line.Parity;
  dcb.StopBits = line.StopBits;
}

// The last error belongs to the call that failed: it is read before CloseHandle, which may
// set its own.
[[noreturn]] void FailAndClose(HANDLE handle, TCommErrorCode code) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  Fail(code, error);
}

}  // namespace

// The \\.\ device namespace is the only way to reach COM10 and above, and it reaches COM1 to
// COM9 as well, so every plain name goes through it.
std::string DevicePath(const std::string& portName) {
  if (portName.empty()) return {};
  if (portName.starts_with("\\\\.\\")) return portName;
  return "\\\\.\\" + portName;
}

std::string DeviceLabel(const std::string& portName) {
  return portName.starts_with("\\\\.\\") ? portName.substr(4) : portName;
}

void TCommPort::Open() {
  if (Opened) return;
  const TDcb wanted = Dcb;
  const std::string path = DevicePath(PortName);
  // CreateFileA takes a C string, which would end at an embedded NUL and open a shorter name.
  if (path.find('\0') != std::string::npos) Fail(ceOpen, ERROR_INVALID_NAME);

  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail(ceOpen, GetLastError());

  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(handle, &dcb)) FailAndClose(handle, ceGetState);
  PutLine(dcb, wanted);
  if (!SetCommState(handle, &dcb)) FailAndClose(handle, ceSetState);
  if (!SetupComm(handle, InQueueBytes, OutQueueBytes)) FailAndClose(handle, ceSetupQueues);
  Timeouts = LineTimeouts;
  COMMTIMEOUTS timeouts{Timeouts.ReadIntervalTimeout, Timeouts.ReadTotalTimeoutMultiplier,
                        Timeouts.ReadTotalTimeoutConstant, Timeouts.WriteTotalTimeoutMultiplier,
                        Timeouts.WriteTotalTimeoutConstant};
  if (!SetCommTimeouts(handle, &timeouts)) FailAndClose(handle, ceSetTimeouts);

  Dcb = wanted;
  Dcb.DCBlength = dcb.DCBlength;
  Handle = handle;
  Opened = true;
}

// A handle that would not close is still ours: the port stays open and the next Close tries
// the same handle again.
void TCommPort::Close() {
  if (!Opened) return;
  if (!CloseHandle(Win(Handle))) Fail(ceClose, GetLastError());
  Handle = NullPortHandle;
  Opened = false;
}

uint32_t LastSystemError() { return GetLastError(); }

uint32_t ApplyDcb(TCommPort& port) {
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(Win(port.Handle), &dcb)) return GetLastError();
  PutLine(dcb, port.Dcb);
  if (!SetCommState(Win(port.Handle), &dcb)) return GetLastError();
  return 0;
}

// WriteFile stops at the write timeout and still succeeds; a frame cut short there is an error,
// never a silent partial frame.
void TCommPort::Write(const uint8_t* data, uint32_t count) {
  if (!Opened) Fail(ceNotOpen, 0);
  if (count == 0 || data == nullptr) return;
  DWORD written = 0;
  if (!WriteFile(Win(Handle), data, count, &written, nullptr)) Fail(ceWrite, GetLastError());
  if (written < count) Fail(ceWrite, ERROR_TIMEOUT);
}

// A read that times out succeeds with no byte; the device going away shows in BytesAvailable,
// not here.
uint8_t TCommPort::ReadByte() {
  if (!Opened) Fail(ceNotOpen, 0);
  uint8_t byte = 0;
  DWORD got = 0;
  if (!ReadFile(Win(Handle), &byte, 1, &got, nullptr)) Fail(ceRead, GetLastError());
  return got == 1 ? byte : 0;
}

uint32_t TCommPort::BytesAvailable() {
  if (!Opened) Fail(ceNotOpen, 0);
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(Win(Handle), &errors, &status)) Fail(ceStatus, GetLastError());
  return status.cbInQue;
}
