// Every message box the window opens, answered by the test and recorded with the state of the
// calibration controls while it was open. Qt alone, so the Windows build's widget tests have it
// as well as the Linux ones.
#pragma once

#include <QString>

#include <memory>
#include <ostream>
#include <vector>

#include "Framework.h"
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

// A box the window showed, with the controls as they were while it was open (all off when no
// window existed).
struct TBoxSeen {
  TBoxRequest Request;
  TControls During;
};

// Installed for as long as it lives. It reads the controls through the test's own pointer, so
// the window may be made and remade after it.
class TBoxRecorder {
 public:
  explicit TBoxRecorder(const std::unique_ptr<TFormAplicacao>& form);
  TBoxRecorder();  // for boxes shown with no window
  ~TBoxRecorder();
  TBoxRecorder(const TBoxRecorder&) = delete;
  TBoxRecorder& operator=(const TBoxRecorder&) = delete;

  std::vector<QString> Texts() const;
  int Count(const QString& text) const;
  const TBoxSeen* Find(const QString& text) const;  // the first box with that text, or null

  std::vector<TBoxSeen> Seen;
  int Open = 0;  // boxes the answer has not yet returned from: nested ones count each
  // Decides the button; unset, every box is answered OK at once. It runs while the box counts
  // as open, so it may wait for what the window does meanwhile.
  TDialogAnswerer Answer;

 private:
  const std::unique_ptr<TFormAplicacao>& Form;
};
