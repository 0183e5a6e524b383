// The real window against the real simulator: each test starts vestrel-sim with the options it
// needs, reaches it through a link in a directory of its own, and drives the window through
// its buttons while Qt's event loop runs the timers. Every message box is answered by the test
// and recorded with the state of the controls while it was open.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Framework.h"
#include "SystemSupport.h"
#include "uVestrel.h"

inline const QString SuccessText = QStringLiteral("Sensor hodometro calibrado com sucesso.");
inline const QString CancelledText = QStringLiteral("Calibração do sensor cancelada pelo usuário.");
inline const QString ForcedText = QStringLiteral("Configuração forçada configurada com sucesso.");
inline const QString ConfirmForcedText = QStringLiteral("Deseja enviar uma configuração forçada ?");
inline const QString PortFailureText = QStringLiteral("External exception E0565354.");

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TFormAplicacao>();
    form->show();
  }

  void TearDown() override {
    form.reset();  // closes the port before the device goes
    sims.clear();
  }

  // Starts a simulator with its link at `link` (the fixture's own by default) and waits
  // until its port is ready. The newest one is sim().
  void StartSim(std::vector<std::string> args, std::string link = {}) {
    if (link.empty()) link = LinkPath();
    args.insert(args.begin(), {"--link", link});
    sims.push_back(
        std::make_unique<TSimChild>(args, dir / ("sim" + std::to_string(sims.size()) + ".log")));
    portPath = sims.back()->PortLine();
    ASSERT_FALSE(portPath.empty()) << "vestrel-sim did not start: " << sims.back()->Stderr();
  }
  TSimChild& sim() { return *sims.back(); }
  std::string LinkPath() const { return dir / "vestrel-sim"; }

  // What an operator does: type the name in the port box and press "Abrir".
  void Open(const std::string& name) {
    form->PortaComCombo->setCurrentText(QString::fromStdString(name));
    form->Button2->click();
    ASSERT_TRUE(form->PortOpen) << "the port did not open: " << LastBoxDetails();
  }
  void OpenSim() { Open(LinkPath()); }

  // Waits for the first status record after opening.
  void WaitForFirstStatus() {
    ASSERT_TRUE(WaitUntil([&] { return !form->Label3->text().isEmpty(); }))
        << "no status was shown";
  }

  void Press(QPushButton* button) {
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString() << " is disabled";
    button->click();
  }

  void StartRun(const char* metres) {
    form->Edit1->setText(QString::fromLatin1(metres));
    Press(form->Button3);
  }

  TControls Controls() const { return ControlsOf(*form); }

  int BoxCount(const QString& text) const { return recorder.Count(text); }
  const TBoxSeen* FindBox(const QString& text) const { return recorder.Find(text); }
  std::string BoxList() const {
    std::string s;
    // Appended piece by piece: "[" + string trips a false -Wrestrict in GCC 12's optimiser.
    for (const TBoxSeen& b : boxes) s.append("[").append(b.Request.Text.toStdString()).append("] ");
    return s;
  }
  std::string LastBoxDetails() const {
    return boxes.empty() ? std::string("(no box)")
                         : boxes.back().Request.DetailedText.toStdString();
  }

  int Shown(const QLabel* label) const { return label->text().section(' ', 0, 0).toInt(); }
  int Pulses() const { return Shown(form->Label11); }
  int Figure() const { return Shown(form->Label7); }

  void ExpectClosedState() const { ::ExpectClosedState(*form); }

  TTempDir dir;
  std::vector<std::unique_ptr<TSimChild>> sims;
  std::string portPath;  // what the newest simulator printed
  std::unique_ptr<TFormAplicacao> form;
  TBoxRecorder recorder{form};
  std::vector<TBoxSeen>& boxes = recorder.Seen;
  TDialogAnswerer& answer = recorder.Answer;  // unset: OK at once
};

inline QColor FontColor(const QLabel* label) {
  return label->palette().color(QPalette::WindowText);
}
inline const QColor Green(0, 128, 0);
inline const QColor Red(255, 0, 0);
