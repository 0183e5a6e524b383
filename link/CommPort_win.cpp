// TCommPort over the Win32 communications calls, opened for overlapped I/O. While the port is
// open one read of a single byte is kept pending: its event is what a program waits on, so the
// line itself wakes whoever waits for it, and the byte it brings is the first one served.
// Reads, writes and waits are overlapped calls with a bounded wait, so that each keeps the
// bounds of the class's timeouts. The Win32 DCB stays inside this file; callers see TDcb,
// which already uses the DCB's encodings.
#include "CommPort.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "CommPort_p.h"

// The one-byte overlapped read the port keeps pending while it is open (its event is what a
// program waits on), and what became of it. The byte it brings is the first one served; what
// waited in the driver behind it is then read in one call and served from Ahead, so that a
// frame costs one wake-up and a few calls rather than several calls a byte.
struct TPendingRead {
  enum TState : uint8_t {
    Idle,     // nothing in flight: the next call that needs one starts it
    Pending,  // in flight; its event is signalled once it completes
    Held,     // completed with Byte, not yet served
    Failed,   // completed with Error; never started again on that handle
  };
  HANDLE Event = nullptr;      // manual reset, the pending read's
  HANDLE CallEvent = nullptr;  // manual reset, each bounded call's (a write, a read ahead)
  OVERLAPPED Overlapped{};
  TState State = Idle;
  uint8_t Byte = 0;
  DWORD Error = 0;
  std::vector<uint8_t> Ahead;  // read, not yet served; no read is pending meanwhile
  size_t AheadPos = 0;

  size_t AheadLeft() const { return Ahead.size() - AheadPos; }
  ~TPendingRead();
};

// A Windows handle's line settings end with it: the read kept pending is all there is.
struct TPlatformState {
  TPendingRead Read;
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

HANDLE Win(TPortHandle handle) { return static_cast<HANDLE>(handle); }

// The whole line, as a raw line is on Linux: the four settings the class keeps, and none of
// what an earlier program may have left in the driver. XON/XOFF would swallow 0x11 and 0x13
// inside frames, RTS/CTS or DSR flow control would hold writes back until they time out, error
// and null replacement would change bytes, and abort-on-error would turn one framing error
// into a port that refuses every call until its errors are cleared.
void PutLine(DCB& dcb, const TDcb& line) {
  dcb.BaudRate = line.BaudRate;
  dcb.ByteSize = line.ByteSize;
  dcb.Parity = line.Parity;
  dcb.StopBits = line.StopBits;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
}

// The last error belongs to the call that failed: it is read before CloseHandle, which may
// set its own.
[[noreturn]] void FailAndClose(HANDLE handle, TCommErrorCode code) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  Fail(code, error);
}

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }  // manual reset

// How long a cancelled read may take to end before Close gives up waiting for it.
constexpr DWORD CancelWaitMs = 1000;

// Starts the pending read if none is in flight. A read that completes at once is taken as it
// stands (its event is signalled all the same, and a wake-up for it finds the byte held). A
// read that fails is left failed: started again it would fail again at once, every time.
// ReadFile and WriteFile reset the OVERLAPPED's event as they begin, so no call here does it
// again (under wine each would be one more round trip to its server).
void Start(HANDLE port, TPendingRead& r) {
  if (r.State != TPendingRead::Idle) return;
  r.Overlapped = OVERLAPPED{};
  r.Overlapped.hEvent = r.Event;
  r.State = TPendingRead::Pending;
  if (!ReadFile(port, &r.Byte, 1, nullptr, &r.Overlapped) && GetLastError() != ERROR_IO_PENDING) {
    r.Error = GetLastError();
    r.State = TPendingRead::Failed;
  }
}

// Takes the outcome of the read in flight if it has one; false while it is still going. A read
// that completes with no byte (no driver here does, with read timeouts of 0) is as if none had
// been started.
bool Take(HANDLE port, TPendingRead& r) {
  DWORD got = 0;
  if (GetOverlappedResult(port, &r.Overlapped, &got, FALSE)) {
    r.State = got == 1 ? TPendingRead::Held : TPendingRead::Idle;
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_INCOMPLETE) return false;
  r.Error = error;
  r.State = TPendingRead::Failed;
  return true;
}

// Waits up to ms for the read in flight and takes its outcome. An event signalled while the
// read still goes on (nothing here does that, but a driver or another thread might) is cleared
// and the read looked at once more, so that a completion in between is not missed and the next
// wait is a wait again, not a spin.
void Collect(HANDLE port, TPendingRead& r, DWORD ms) {
  if (r.State != TPendingRead::Pending || Take(port, r) || ms == 0) return;
  const DWORD waited = WaitForSingleObject(r.Event, ms);
  if (waited == WAIT_FAILED) Fail(ceRead, GetLastError());
  if (waited == WAIT_TIMEOUT || Take(port, r)) return;
  ResetEvent(r.Event);
  Take(port, r);
}

// Bytes to serve or a failure to report.
bool HasNews(const TPendingRead& r) {
  return r.AheadLeft() != 0 || r.State == TPendingRead::Held || r.State == TPendingRead::Failed;
}

// Once the pending read's byte is taken: everything the driver holds behind it, in one read
// (it completes at once, the bytes being there already; the bound is for a driver that lost
// some meanwhile). A failure is recorded as the read's and reported by the next call, so that
// the byte already taken is still served.
void ReadAhead(HANDLE port, TPendingRead& r, DWORD boundMs) {
  r.Ahead.clear();
  r.AheadPos = 0;
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) {
    r.Error = GetLastError();
    r.State = TPendingRead::Failed;
    return;
  }
  if (status.cbInQue == 0) return;
  r.Ahead.resize(status.cbInQue);
  OVERLAPPED overlapped{};
  overlapped.hEvent = r.CallEvent;
  bool cancelled = false;
  if (!ReadFile(port, r.Ahead.data(), status.cbInQue, nullptr, &overlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      r.Ahead.clear();
      r.Error = error;
      r.State = TPendingRead::Failed;
      return;
    }
    if (!HasOverlappedIoCompleted(&overlapped) &&
        WaitForSingleObject(overlapped.hEvent, boundMs) != WAIT_OBJECT_0)
      cancelled = CancelIoEx(port, &overlapped) != 0;
  }
  DWORD got = 0;
  if (!GetOverlappedResult(port, &overlapped, &got, TRUE)) {
    const DWORD error = GetLastError();
    if (!(cancelled && error == ERROR_OPERATION_ABORTED)) {
      r.Error = error;
      r.State = TPendingRead::Failed;
    }
  }
  r.Ahead.resize(got);
}

}  // namespace

TPendingRead::~TPendingRead() {
  if (Event != nullptr) CloseHandle(Event);
  if (CallEvent != nullptr) CloseHandle(CallEvent);
}

TCommPort::TCommPort() = default;

// A handle that would not close stays open and is left to the process's end.
TCommPort::~TCommPort() {
  try {
    Close();
  } catch (...) {
  }
}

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
  // Made before the handle, so that running out of memory cannot leave one open.
  auto state = std::make_unique<TPlatformState>();
  TPendingRead& read = state->Read;

  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail(ceOpen, GetLastError());

  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(handle, &dcb)) FailAndClose(handle, ceGetState);
  PutLine(dcb, wanted);
  if (!SetCommState(handle, &dcb)) FailAndClose(handle, ceSetState);
  if (!SetupComm(handle, InQueueBytes, OutQueueBytes)) FailAndClose(handle, ceSetupQueues);
  // The driver's read timeouts are all 0, so that the pending read waits for its byte however
  // long it takes; ReadByte and WaitForInput keep their own bounds. Writes keep the driver's.
  Timeouts = LineTimeouts;
  COMMTIMEOUTS timeouts{0, 0, 0, Timeouts.WriteTotalTimeoutMultiplier,
                        Timeouts.WriteTotalTimeoutConstant};
  if (!SetCommTimeouts(handle, &timeouts)) FailAndClose(handle, ceSetTimeouts);

  read.Event = NewEvent();
  if (read.Event == nullptr) FailAndClose(handle, ceOpen);
  read.CallEvent = NewEvent();
  if (read.CallEvent == nullptr) FailAndClose(handle, ceOpen);
  // A read that fails already is reported by the first BytesAvailable, as any later one is.
  Start(handle, read);

  Dcb = wanted;
  Dcb.DCBlength = dcb.DCBlength;
  Platform = std::move(state);
  Handle = handle;
  Opened = true;
}

// The pending read owns its OVERLAPPED and its byte until it has ended, so it is cancelled
// and waited for before the handle closes. A driver that does not end it within a second is
// left the memory it writes to rather than freed under it. A handle that would not close is
// still ours: the port stays open and the next Close tries the same handle again.
void TCommPort::Close() {
  if (!Opened) return;
  const HANDLE handle = Win(Handle);
  if (Platform->Read.State == TPendingRead::Pending) {
    CancelIoEx(handle, &Platform->Read.Overlapped);
    if (WaitForSingleObject(Platform->Read.Event, CancelWaitMs) == WAIT_OBJECT_0) {
      DWORD got = 0;
      GetOverlappedResult(handle, &Platform->Read.Overlapped, &got, FALSE);
    } else {
      // Made first: should that fail, the port is still whole and still open.
      auto fresh = std::make_unique<TPlatformState>();
      fresh->Read.Event = NewEvent();
      fresh->Read.CallEvent = NewEvent();
      (void)Platform.release();  // deliberately left to the driver
      Platform = std::move(fresh);
    }
  }
  // Should the handle refuse to close, the next call on the port starts a read of its own.
  Platform->Read.State = TPendingRead::Idle;
  if (!CloseHandle(handle)) Fail(ceClose, GetLastError());
  Platform.reset();
  Handle = NullPortHandle;
  Opened = false;
}

uint32_t ApplyDcb(TCommPort& port) {
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(Win(port.Handle), &dcb)) return GetLastError();
  PutLine(dcb, port.Dcb);
  if (!SetCommState(Win(port.Handle), &dcb)) return GetLastError();
  return 0;
}

// The driver ends a write at its write timeout with what it has sent; the wait here has the
// same bound, and a write still going then is cancelled. Either way a frame cut short is an
// error, never a silent partial frame.
void TCommPort::Write(const uint8_t* data, uint32_t count) {
  if (!Opened) Fail(ceNotOpen, 0);
  if (count == 0 || data == nullptr) return;
  const HANDLE handle = Win(Handle);
  OVERLAPPED overlapped{};
  overlapped.hEvent = Platform->Read.CallEvent;
  bool cancelled = false;
  if (!WriteFile(handle, data, count, nullptr, &overlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) Fail(ceWrite, error);
    const DWORD bound = count * Timeouts.WriteTotalTimeoutMultiplier +
                        Timeouts.WriteTotalTimeoutConstant;
    if (!HasOverlappedIoCompleted(&overlapped) &&
        WaitForSingleObject(overlapped.hEvent, bound) != WAIT_OBJECT_0) {
      cancelled = CancelIoEx(handle, &overlapped) != 0;
    }
  }
  // Waits for the end of a write that was cancelled: the data and the OVERLAPPED are ours.
  DWORD written = 0;
  if (!GetOverlappedResult(handle, &overlapped, &written, TRUE)) {
    const DWORD error = GetLastError();
    if (!(cancelled && error == ERROR_OPERATION_ABORTED)) Fail(ceWrite, error);
  }
  if (written < count) Fail(ceWrite, ERROR_TIMEOUT);
}

// What was read ahead, else the pending read's byte, or the one it brings within the read
// timeout (1 ms per byte plus the constant, as on Linux); 0 when none comes. Once nothing is
// left to serve, the next read is started.
uint8_t TCommPort::ReadByte() {
  if (!Opened) Fail(ceNotOpen, 0);
  const HANDLE handle = Win(Handle);
  TPendingRead& r = Platform->Read;
  const DWORD bound = Timeouts.ReadTotalTimeoutMultiplier + Timeouts.ReadTotalTimeoutConstant;
  if (r.AheadLeft() != 0) {
    const uint8_t byte = r.Ahead[r.AheadPos++];
    if (r.AheadLeft() == 0) Start(handle, r);
    return byte;
  }
  Start(handle, r);
  Collect(handle, r, bound);
  if (r.State == TPendingRead::Failed) Fail(ceRead, r.Error);
  if (r.State != TPendingRead::Held) return 0;
  const uint8_t byte = r.Byte;
  r.State = TPendingRead::Idle;
  ReadAhead(handle, r, bound);
  if (r.AheadLeft() == 0) Start(handle, r);
  return byte;
}

// What was read ahead; else the driver's queue and the byte already held. The read is looked at
// first: a byte it takes from the queue after ClearCommError counted it would be counted twice,
// and ReadByte would then wait out its timeout for a byte that is not there; counted once too
// few, it is counted at the next call, and its event wakes whoever waits meanwhile.
uint32_t TCommPort::BytesAvailable() {
  if (!Opened) Fail(ceNotOpen, 0);
  const HANDLE handle = Win(Handle);
  TPendingRead& r = Platform->Read;
  if (r.AheadLeft() != 0) return static_cast<uint32_t>(r.AheadLeft());
  Start(handle, r);
  Collect(handle, r, 0);
  if (r.State == TPendingRead::Failed) Fail(ceRead, r.Error);
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle, &errors, &status)) Fail(ceStatus, GetLastError());
  return status.cbInQue + (r.State == TPendingRead::Held ? 1 : 0);
}

TInputHandle TCommPort::InputHandle() const { return Opened ? Platform->Read.Event : NullPortHandle; }

bool TCommPort::WaitForInput(int ms) {
  if (!Opened) Fail(ceNotOpen, 0);
  const HANDLE handle = Win(Handle);
  TPendingRead& r = Platform->Read;
  if (HasNews(r)) return true;
  const auto deadline = Clock::now() + milliseconds(ms);
  for (;;) {
    Start(handle, r);
    Collect(handle, r, 0);
    if (HasNews(r)) return true;
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    Collect(handle, r, static_cast<DWORD>(left));
    if (HasNews(r)) return true;
  }
}
