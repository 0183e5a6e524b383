// TCommPort over the Win32 communications calls, opened for overlapped I/O. While the port is
// open one read of a single byte is kept pending: its event is what a program waits on, so the
// line itself wakes whoever waits for it, and the byte it brings is the first one served.
// Reads, writes and waits are overlapped calls with a bounded wait, so that each keeps the
// bounds of the class's timeouts; how such a call lives, and is left to a driver that will not
// end it, is OverlappedCall_win.cpp's. The Win32 DCB stays inside this file; callers see TDcb,
// which already uses the DCB's encodings.
#include "CommPort.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommPort_p.h"
#include "EmptyReads.h"
#include "OverlappedCall_win.h"

// The one-byte overlapped read the port keeps pending while it is open (its event is what a
// program waits on), and what became of it. The byte it brings is the first one served; what
// waited in the driver behind it is then read in one call and served from Ahead, so that a
// frame costs one wake-up and a few calls rather than several calls a byte.
struct TPendingRead {
  enum TState : uint8_t {
    Idle,     // nothing in flight: the next call that needs one starts it
    Pending,  // in flight; its event is signalled once it completes
    Held,     // completed with its byte, not yet served
    Failed,   // completed with Error; never started again on that handle
  };
  // Each made when first needed, and again after one was abandoned to the driver.
  std::unique_ptr<TOverlappedCall> Read;  // the read kept pending; its one byte is Read->Bytes[0]
  std::unique_ptr<TOverlappedCall> Call;  // each bounded call's: a write, a read ahead
  TState State = Idle;
  DWORD Error = 0;
  TEmptyReads Empty;
  std::vector<uint8_t> Ahead;  // read, not yet served; no read is pending meanwhile
  size_t AheadPos = 0;

  size_t AheadLeft() const { return Ahead.size() - AheadPos; }
};

// A Windows handle's line settings end with it: the read kept pending is all there is, and the
// device it was opened on, to which a call left to the driver is charged.
struct TPlatformState {
  TPendingRead Read;
  std::string Path;
};

void TPlatformStateDelete::operator()(TPlatformState* state) const { delete state; }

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

// The read's failure, reported by the next call and at every later one.
void FailRead(TPendingRead& r, DWORD error) {
  r.Error = error;
  r.State = TPendingRead::Failed;
}

// Starts the pending read if none is in flight. A read that completes at once is taken as it
// stands (its event is signalled all the same, and a wake-up for it finds the byte held). A
// read that fails is left failed: started again it would fail again at once, every time.
void Start(HANDLE port, TPendingRead& r) {
  if (r.State != TPendingRead::Idle) return;
  TOverlappedCall* call = TOverlappedCall::In(r.Read);
  if (call == nullptr) return FailRead(r, GetLastError());
  call->Bytes.resize(1);
  r.State = TPendingRead::Pending;
  if (!ReadFile(port, call->Bytes.data(), 1, nullptr, &call->Begin()) &&
      GetLastError() != ERROR_IO_PENDING)
    FailRead(r, GetLastError());
}

// Takes the outcome of the read in flight if it has one; false while it is still going. A read
// that completes with no byte is as if none had been started, unless it is one of a run of
// them (TEmptyReads): the line has then failed, as if its device had gone.
bool Take(HANDLE port, TPendingRead& r) {
  DWORD got = 0;
  if (GetOverlappedResult(port, &r.Read->Overlapped, &got, FALSE)) {
    r.State = got == 1 ? TPendingRead::Held : TPendingRead::Idle;
    if (r.Empty.Ended(got)) FailRead(r, ERROR_HANDLE_EOF);
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_INCOMPLETE) return false;
  FailRead(r, error);
  return true;
}

// Waits up to ms for the read in flight and takes its outcome. An event signalled while the
// read still goes on (nothing here does that, but a driver or another thread might) is cleared
// and the read looked at once more, so that a completion in between is not missed and the next
// wait is a wait again, not a spin.
void Collect(HANDLE port, TPendingRead& r, DWORD ms) {
  if (r.State != TPendingRead::Pending || Take(port, r) || ms == 0) return;
  const DWORD waited = WaitForSingleObject(r.Read->Event, ms);
  if (waited == WAIT_FAILED) Fail(ceRead, GetLastError());
  if (waited == WAIT_TIMEOUT || Take(port, r)) return;
  ResetEvent(r.Read->Event);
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
void ReadAhead(HANDLE port, TPlatformState& s, DWORD boundMs) {
  TPendingRead& r = s.Read;
  r.Ahead.clear();
  r.AheadPos = 0;
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) return FailRead(r, GetLastError());
  if (status.cbInQue == 0) return;
  TOverlappedCall* call = TOverlappedCall::In(r.Call);
  if (call == nullptr) return FailRead(r, GetLastError());
  call->Bytes.resize(status.cbInQue);
  if (!ReadFile(port, call->Bytes.data(), status.cbInQue, nullptr, &call->Begin()) &&
      GetLastError() != ERROR_IO_PENDING)
    return FailRead(r, GetLastError());
  const TCallEnd end = call->Finish(port, boundMs);
  if (!end.Ended) {
    AbandonToDriver(s.Path, std::move(r.Call));
    return FailRead(r, end.Error);
  }
  if (end.Failed()) FailRead(r, end.Error);
  call->Bytes.resize(end.Got);
  std::swap(r.Ahead, call->Bytes);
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
  // Made before the handle, so that running out of memory cannot leave one open.
  TPlatformStatePtr state(new TPlatformState);
  state->Path = path;
  TPendingRead& read = state->Read;

  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A device whose driver still has a call of ours, one that Close gave up waiting for, is
    // refused as though another program held it: what holds it is that call, and the error
    // says so (the overlapped call is still in progress).
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
        DriverStillHolds(path))
      Fail(ceOpen, ERROR_IO_PENDING);
    Fail(ceOpen, error);
  }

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

  if (TOverlappedCall::In(read.Read) == nullptr || TOverlappedCall::In(read.Call) == nullptr)
    FailAndClose(handle, ceOpen);
  // A read that fails already is reported by the first BytesAvailable, as any later one is.
  Start(handle, read);

  Dcb = wanted;
  Dcb.DCBlength = dcb.DCBlength;
  Platform = std::move(state);
  Handle = handle;
  Opened = true;
}

// Nothing of ours may be in flight when the handle closes. A driver known to keep a wait for
// line events alive past CloseHandle refuses the next open until it ends, so the event mask is
// emptied first, which ends any such wait; then whatever is pending is cancelled. The pending
// read owns its block until it has ended: a driver that does not end it within the bound is
// left the block rather than have it freed under it, and the device is counted as still held
// by its driver (Open says so). A handle that would not close is still ours: the port stays
// open and the next Close tries the same handle again.
void TCommPort::Close() {
  if (!Opened) return;
  const HANDLE handle = Win(Handle);
  TPendingRead& r = Platform->Read;
  SetCommMask(handle, 0);
  CancelIoEx(handle, nullptr);
  if (r.State == TPendingRead::Pending && !r.Read->Finish(handle, 0).Ended)
    AbandonToDriver(Platform->Path, std::move(r.Read));
  // Should the handle refuse to close, the next call on the port starts a read of its own.
  r.State = TPendingRead::Idle;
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
// error, never a silent partial frame. The bytes are copied into the call's block, which the
// driver may keep should it never end the write.
void TCommPort::Write(const uint8_t* data, uint32_t count) {
  if (!Opened) Fail(ceNotOpen, 0);
  if (count == 0 || data == nullptr) return;
  const HANDLE handle = Win(Handle);
  TPendingRead& r = Platform->Read;
  TOverlappedCall* call = TOverlappedCall::In(r.Call);
  if (call == nullptr) Fail(ceWrite, GetLastError());
  call->Bytes.assign(data, data + count);
  if (!WriteFile(handle, call->Bytes.data(), count, nullptr, &call->Begin()) &&
      GetLastError() != ERROR_IO_PENDING)
    Fail(ceWrite, GetLastError());
  const TCallEnd end = call->Finish(
      handle, count * Timeouts.WriteTotalTimeoutMultiplier + Timeouts.WriteTotalTimeoutConstant);
  if (!end.Ended) AbandonToDriver(Platform->Path, std::move(r.Call));
  if (!end.Ended || end.Failed()) Fail(ceWrite, end.Error);
  if (end.Got < count) Fail(ceWrite, ERROR_TIMEOUT);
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
  const uint8_t byte = r.Read->Bytes[0];
  r.State = TPendingRead::Idle;
  ReadAhead(handle, *Platform, bound);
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

TInputHandle TCommPort::InputHandle() const {
  return Opened && Platform->Read.Read ? Platform->Read.Read->Event : NullPortHandle;
}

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

// What was read ahead is served from memory, and the first byte brings the rest in one call:
// ReadByte already costs no call a byte, and counted first it never waits.
uint32_t TCommPort::Read(uint8_t* data, uint32_t count) {
  const uint32_t n = std::min(count, BytesAvailable());
  if (data == nullptr) return 0;
  for (uint32_t i = 0; i < n; ++i) data[i] = ReadByte();
  return n;
}
