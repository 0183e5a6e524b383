// What the window tests and the whole-system tests share on top of the Qt-free support: a
// bounded wait that keeps Qt's event loop running, and the state of the controls that follow
// the calibration, as the tests compare it.
#pragma once

#include <functional>
#include <ostream>

#include "EventLoopWait.h"
#include "Framework.h"
#include "Pty.h"
#include "TempDir.h"
#include "Wire.h"
#include "uVestrel.h"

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
