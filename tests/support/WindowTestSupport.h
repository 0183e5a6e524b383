// What the window tests and the whole-system tests share: a pseudo-terminal to stand between
// the window and whatever plays the device, a bounded wait that keeps Qt's event loop running,
// and the state of the controls that follow the calibration, as the tests compare it.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Framework.h"
#include "uVestrel.h"

using TBytes = std::vector<uint8_t>;

// openpty with a raw line discipline on both ends, so bytes pass untouched before the port's
// own settings are applied. The test keeps its slave descriptor open: closing the window's
// port then never hangs the line up, and the test can see what waits in the slave's queue.
// Neither end is inherited by a simulator the test starts.
class TPty {
 public:
  TPty();
  ~TPty();
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  const std::string& Path() const { return path_; }
  int Master() const { return master_; }  // non-blocking
  void Write(const TBytes& bytes);         // as the device: into the port's input
  TBytes ReadAvailable();                  // what the port has written so far
  uint32_t WaitingForPort() const;         // bytes in the port's input queue
  void Unplug();                           // closes both test ends: the line hangs up

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Runs a nested QEventLoop until pred holds or timeoutMs passes; returns pred's last value.
// The timeout only bounds a failing test: nothing waits for it to run out.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

// Which of the controls that follow the calibration state are enabled.
struct TControls {
  bool Iniciar, Finalizar, Parar, Edit2, Enviar;
  bool operator==(const TControls&) const = default;
};
inline void PrintTo(const TControls& c, std::ostream* os) {
  *os << "{Iniciar " << c.Iniciar << ", Finalizar " << c.Finalizar << ", Parar " << c.Parar
      << ", Edit2 " << c.Edit2 << ", Enviar " << c.Enviar << "}";
}
inline constexpr TControls ClosedControls{false, false, false, false, false};
inline constexpr TControls IdleControls{true, false, false, true, true};
inline constexpr TControls RunControls{false, true, true, false, false};
// While the box of a run's end is open: "Iniciar" back, forced configuration not yet.
inline constexpr TControls RunEndingControls{true, false, false, false, false};

TControls ControlsOf(const TFormAplicacao& form);

// The window as "Fechar" leaves it: the port closed, both timers stopped, the port box free
// again and the calibration controls off. Reports each difference as a test failure.
void ExpectClosedState(const TFormAplicacao& form);

// A box the window showed, with the controls as they were while it was open.
struct TBoxSeen {
  TBoxRequest Request;
  TControls During;
};
