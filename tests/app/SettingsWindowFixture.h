// The window made anew for a test, reading a settings file of the test's own, and what the tests
// of the settings and the vehicle question share.
#pragma once

#include <QString>

#include <fstream>
#include <string>

#include "WindowFixture.h"

inline const TWireFrame Start20{CmdRequest, {1, 0x00, 0x14}};
inline const TWireFrame Force700{CmdRequest, {5, 0x02, 0xBC}};
inline constexpr auto Iniciar = &TFormAplicacao::Button3Click;
inline constexpr auto Enviar = &TFormAplicacao::Button6Click;

// The window made anew, reading a settings file of the test's own.
class SettingsWindowTest : public WindowTest {
 protected:
  ~SettingsWindowTest() override { qputenv("VESTREL_CONFIG", OldSettings); }

  void Remake(const std::string& toml) {
    std::ofstream(Settings) << toml;
    RemakeReading(Settings);
  }
  void RemakeReading(const std::string& file) {
    qputenv("VESTREL_CONFIG", QByteArray::fromStdString(file));
    form.reset();
    form = std::make_unique<TFormAplicacao>();
    form->show();
  }
  void OpenWithEdits() {
    Open(pty);
    StopTheClock();
    form->Edit2->setText("700");
  }
  bool NothingPending() const {
    return !form->StartPending && !form->StopPending && !form->FinishPending &&
           !form->ForcedConfigPending;
  }

  TTempDir dir;
  const std::string Settings = dir / "vestrel.toml";
  const QByteArray OldSettings = qgetenv("VESTREL_CONFIG");
};
