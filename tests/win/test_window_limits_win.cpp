// The Windows window judging a forced figure by the workshop's limits, with real widgets
// (offscreen) on a COM port that wine maps to a simulator (with-sim.sh), the settings in a file
// of the test's own (VESTREL_CONFIG, a Windows path): the outcome's box, then the one warning.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "EventLoopWait.h"
#include "Framework.h"
#include "uVestrel.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

TEST(WindowLimitsWin, AFailedForcedFigureWarnsAfterItsOutcome) {
  ASSERT_FALSE(Env("VESTREL_TEST_PORT").empty()) << "VESTREL_TEST_PORT names the COM port";
  const QString settings = QDir::temp().filePath(QStringLiteral("vestrel-limits-test.toml"));
  std::ofstream(settings.toStdString()) << "[limits]\nmax_pulses_per_km = 8000\n";
  qputenv("VESTREL_CONFIG", settings.toUtf8());
  qputenv("VESTREL_NO_RECORD", "1");

  std::unique_ptr<TFormAplicacao> form = std::make_unique<TFormAplicacao>();
  TBoxRecorder recorder(form);
  form->show();
  form->PortaComCombo->setCurrentText(QString::fromStdString(Env("VESTREL_TEST_PORT")));
  form->Button2->click();
  ASSERT_TRUE(form->PortOpen) << "the port did not open";
  ASSERT_TRUE(WaitUntil([&] { return !form->Label3->text().isEmpty(); })) << "no status";

  form->Edit2->setText(QStringLiteral("12340"));
  form->Button6->click();
  const QString warning = QStringLiteral(
      "O fator obtido (12340 pulsos/km) está fora dos limites da oficina: máximo 8000 "
      "pulsos/km.");
  ASSERT_TRUE(WaitUntil([&] { return recorder.Count(warning) == 1; }, 15000));
  EXPECT_FALSE(WaitUntil([&] { return recorder.Seen.size() > 3; }, 2500));
  ASSERT_EQ(recorder.Seen.size(), 3u);
  EXPECT_EQ(recorder.Seen[0].Request.Text,
            QStringLiteral("Deseja enviar uma configuração forçada ?"));
  EXPECT_EQ(recorder.Seen[1].Request.Text,
            QStringLiteral("Configuração forçada configurada com sucesso."));
  EXPECT_EQ(recorder.Seen[2].Request.Type, mtWarning);
  EXPECT_EQ(recorder.Seen[2].Request.InformativeText,
            QStringLiteral("O fator anterior era de 0 pulsos/km."));
  form.reset();
  QFile::remove(settings);
}

}  // namespace
