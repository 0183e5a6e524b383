// The part of TCommPort that is the same on every platform: its construction and destruction,
// the stored settings and the port name. The rest is CommPort_unix.cpp or CommPort_win.cpp.
#include "CommPort.h"

#include "CommPort_p.h"

namespace {

// Stores value in the settings; on an open port applies them, and on a refusal puts the old
// value back and throws `code`.
template <typename T>
void ChangeSetting(TCommPort& port, T TDcb::*member, T value, TCommErrorCode code) {
  const T previous = port.Dcb.*member;
  port.Dcb.*member = value;
  if (!port.Opened) return;
  const uint32_t error = ApplyDcb(port);
  if (error == 0) return;
  port.Dcb.*member = previous;
  Fail(code, error);
}

}  // namespace

TCommPort::TCommPort() = default;

// A destructor cannot report Close's failure. On Linux the descriptor is given back even so, and
// nothing is left to do; on Windows a handle that would not close stays open and is left to the
// process's end.
TCommPort::~TCommPort() {
  try {
    Close();
  } catch (...) {
  }
}

void TCommPort::SetBaudRate(uint32_t rate) {
  ChangeSetting(*this, &TDcb::BaudRate, rate, ceBaudRate);
}

void TCommPort::SetByteSize(uint8_t size) {
  ChangeSetting(*this, &TDcb::ByteSize, size, ceByteSize);
}

void TCommPort::SetParity(uint8_t parity) { ChangeSetting(*this, &TDcb::Parity, parity, ceParity); }

void TCommPort::SetStopBits(uint8_t stopBits) {
  ChangeSetting(*this, &TDcb::StopBits, stopBits, ceStopBits);
}

void TCommPort::SetPortName(const std::string& name) {
  if (Opened) Fail(cePortNameWhileOpen, 0);
  PortName = name;
}
