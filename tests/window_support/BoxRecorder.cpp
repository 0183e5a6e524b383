/*
 * Records each box request with the controls' state, then answers it; the queries search that
 * record by exact text.
 */
#include "BoxRecorder.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
// Form is a reference, so the windowless recorder needs an empty pointer that outlives it.
const std::unique_ptr<TFormAplicacao> NoWindow;
}

TControls ControlsOf(const TFormAplicacao& form) {
  return {form.Button3->isEnabled(), form.Button4->isEnabled(), form.Button5->isEnabled(),
          form.Edit2->isEnabled(), form.Button6->isEnabled()};
}

TBoxRecorder::TBoxRecorder(const std::unique_ptr<TFormAplicacao>& form) : Form(form) {
  SetDialogAnswerer([this](const TBoxRequest& r) {
    // Recorded before answering, so a nested box follows its outer one in Seen.
    Seen.push_back({r, Form ? ControlsOf(*Form) : ClosedControls});
    ++Open;
    const TModalResult answer = Answer ? Answer(r) : mrOk;
    --Open;
    return answer;
  });
}

TBoxRecorder::TBoxRecorder() : TBoxRecorder(NoWindow) {}

// The installed lambda holds this, so it must not outlive the recorder.
TBoxRecorder::~TBoxRecorder() { SetDialogAnswerer({}); }

std::vector<QString> TBoxRecorder::Texts() const {
  std::vector<QString> texts;
  for (const TBoxSeen& b : Seen) texts.push_back(b.Request.Text);
  return texts;
}

int TBoxRecorder::Count(const QString& text) const {
  int n = 0;
  for (const TBoxSeen& b : Seen) n += b.Request.Text == text ? 1 : 0;
  return n;
}

// The pointer leads into Seen: another box recorded may reallocate it and leave the pointer
// dangling.
const TBoxSeen* TBoxRecorder::Find(const QString& text) const {
  for (const TBoxSeen& b : Seen)
    if (b.Request.Text == text) return &b;
  return nullptr;
}
