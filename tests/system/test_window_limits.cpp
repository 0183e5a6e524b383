// The workshop's limits in the real window against the real simulator, with the settings in a
// file of the test's own (VESTREL_CONFIG), read when the window opens: a figure that fails gets
// its outcome's box, then one warning naming the failed checks, then nothing; a run shorter
// than the workshop's minimum is refused before anything is sent; with no limits the boxes are
// the ones they always were.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTableView>

#include <filesystem>
#include <fstream>

#include "Journal.h"
#include "RecordsDialog.h"
#include "SystemFixture.h"
#include "Verdict.h"

namespace {

// The window's settings and journal, in place before the window of SetUp reads them.
class WindowLimitsTest : public SystemTest {
 protected:
  explicit WindowLimitsTest(const char* settings = R"(
[limits]
max_pulses_per_km = 8000
max_change_percent = 2
min_metres = 50

[profiles.car]
max_pulses_per_km = 1
)") {
    std::ofstream(dir / "vestrel.toml") << settings;
    qputenv("VESTREL_CONFIG", QByteArray::fromStdString(dir / "vestrel.toml"));
    qputenv("VESTREL_RECORDS", QByteArray::fromStdString(Journal));
  }
  ~WindowLimitsTest() override {
    qputenv("VESTREL_CONFIG", OldConfig);
    qputenv("VESTREL_RECORDS", OldJournal);
  }

  void Force(const char* pulses) {
    form->Edit2->setText(QString::fromLatin1(pulses));
    Press(form->Button6);
  }
  std::vector<TCalibrationRecord> NewestFirst() const {
    return std::filesystem::exists(Journal) ? TJournal(Journal, "test", "0").Read()
                                            : std::vector<TCalibrationRecord>{};
  }
  std::vector<QString> Texts() const {
    std::vector<QString> texts;
    for (const TBoxSeen& b : boxes) texts.push_back(b.Request.Text);
    return texts;
  }
  // Long enough for a status tick or two to bring any box still to come.
  void NothingMoreFor(int ms = 2500) {
    const size_t shown = boxes.size();
    EXPECT_FALSE(WaitUntil([&] { return boxes.size() > shown; }, ms)) << BoxList();
  }

  const QByteArray OldConfig = qgetenv("VESTREL_CONFIG");
  const QByteArray OldJournal = qgetenv("VESTREL_RECORDS");
  const std::string Journal = dir / "records.sqlite";
};

// The records list's column under its title, newest first, opened as the operator opens it
// from the window's background menu.
std::vector<QString> ListColumn(TFormAplicacao& form, const QString& title) {
  QTimer::singleShot(0, [] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      menu->actions().front()->trigger();
      menu->close();
    }
  });
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2),
                          form.Label5->mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(form.Label5, &click);
  std::vector<QString> texts;
  const TRecordsDialog* list = form.findChild<TRecordsDialog*>();
  if (list == nullptr) return texts;
  const auto* model = list->Table->model();
  for (int column = 0; column < model->columnCount(); ++column) {
    if (model->headerData(column, Qt::Horizontal).toString() != title) continue;
    for (int row = 0; row < model->rowCount(); ++row)
      texts.push_back(model->index(row, column).data().toString());
  }
  return texts;
}

// A forced figure outside two limits: the confirmation, the outcome's own box, then one warning
// naming both checks and the figure before, so that it can be forced back; nothing else, and
// the figure stays as the sensor took it.
TEST_F(WindowLimitsTest, AFailedForcedFigureWarnsOnceAfterItsOutcome) {
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  Force("6000");
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(ForcedText) == 1; })) << BoxList();
  ASSERT_TRUE(WaitUntil([&] { return NewestFirst().size() == 1; }));
  ASSERT_EQ(NewestFirst().front().Verdict, "pass");

  Force("12340");
  const QString warning = QStringLiteral(
      "O fator obtido (12340 pulsos/km) está fora dos limites da oficina: máximo 8000 "
      "pulsos/km; variação de 105,67 % sobre o anterior, máximo 2 %.");
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(warning) == 1; })) << BoxList();
  NothingMoreFor();
  EXPECT_EQ(Texts(), (std::vector<QString>{ConfirmForcedText, ForcedText, ConfirmForcedText,
                                           ForcedText, warning}));
  const TBoxSeen& box = boxes.back();
  EXPECT_EQ(box.Request.Type, mtWarning);
  EXPECT_EQ(box.Request.InformativeText, QStringLiteral("O fator anterior era de 6000 pulsos/km."));
  EXPECT_EQ(Figure(), 12340);

  const TCalibrationRecord last = NewestFirst().front();
  EXPECT_EQ(last.Verdict, "fail");
  EXPECT_EQ(last.LimitsProfile, "default");
  const auto verdict = VerdictOf(last);
  ASSERT_TRUE(verdict);
  ASSERT_EQ(verdict->Checks.size(), 2u);
  EXPECT_EQ(verdict->Checks[0].Key, MaxPulsesPerKmKey);
  EXPECT_EQ(verdict->Checks[1].Key, MaxChangePercentKey);

  EXPECT_EQ(ListColumn(*form, QStringLiteral("Veredito")),
            (std::vector<QString>{QStringLiteral("Reprovado"), QStringLiteral("Aprovado")}));
}

// A run whose figure fails, its success box answered before the status after the finish has
// come: the warning waits for that figure, and still comes after the outcome's box.
class WindowRunLimitsTest : public WindowLimitsTest {
 protected:
  WindowRunLimitsTest() : WindowLimitsTest("[limits]\nmin_pulses_per_km = 60000\n") {}
};

TEST_F(WindowRunLimitsTest, AFailedRunWarnsAfterItsOutcome) {
  StartSim({"--speed", "720"});
  OpenSim();
  WaitForFirstStatus();
  StartRun("500");
  ASSERT_TRUE(WaitUntil([&] { return Pulses() > 0; })) << "the run did not count";
  Press(form->Button4);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(SuccessText) == 1; })) << BoxList();
  ASSERT_TRUE(WaitUntil([&] { return boxes.size() == 2; })) << BoxList();
  NothingMoreFor();
  ASSERT_EQ(boxes.size(), 2u) << BoxList();
  EXPECT_EQ(boxes[0].Request.Text, SuccessText);
  EXPECT_EQ(boxes[1].Request.Type, mtWarning);
  EXPECT_EQ(boxes[1].Request.Text,
            QStringLiteral("O fator obtido (%1 pulsos/km) está fora dos limites da oficina: "
                           "mínimo 60000 pulsos/km.")
                .arg(Figure()));
  const TCalibrationRecord finish = NewestFirst().front();
  EXPECT_EQ(finish.Request, TRequestKind::Finish);
  EXPECT_EQ(finish.Verdict, "fail");
  EXPECT_EQ(finish.FigureAfter, Figure());
}

// A run shorter than min_metres is refused in an error box, as a distance out of range is,
// and nothing is sent: no run starts, no record is written.
TEST_F(WindowLimitsTest, AShortRunIsRefusedBeforeAnythingIsSent) {
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  StartRun("20");
  ASSERT_EQ(boxes.size(), 1u) << BoxList();
  EXPECT_EQ(boxes[0].Request.Text,
            QStringLiteral("A distância de 20 m é menor que o mínimo de 50 m da oficina."));
  EXPECT_EQ(boxes[0].Request.Type, mtError);
  NothingMoreFor(1500);
  EXPECT_EQ(form->Label10->text(), QStringLiteral("Não"));
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(NewestFirst().empty());

  StartRun("50");  // exactly the minimum
  ASSERT_TRUE(WaitUntil([&] { return form->Label10->text() == "Sim"; })) << BoxList();
  EXPECT_EQ(boxes.size(), 1u) << BoxList();
}

// Limits only in a profile no one chose: nothing is judged, and the boxes are the ones the
// window always showed, for a forced figure, a run's finish and a short run alike.
class WindowWithoutLimitsTest : public WindowLimitsTest {
 protected:
  WindowWithoutLimitsTest()
      : WindowLimitsTest(
            "[workshop]\nname = \"Oficina\"\n[profiles.car]\nmax_pulses_per_km = "
            "1\nmin_metres = 2000\n") {}
};

TEST_F(WindowWithoutLimitsTest, TheBoxesAreAsTheyAlwaysWere) {
  StartSim({"--speed", "720"});
  OpenSim();
  WaitForFirstStatus();
  Force("12340");
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(ForcedText) == 1; })) << BoxList();
  StartRun("10");
  ASSERT_TRUE(WaitUntil([&] { return Pulses() > 0; })) << BoxList();
  Press(form->Button4);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(SuccessText) == 1; })) << BoxList();
  NothingMoreFor();
  EXPECT_EQ(Texts(), (std::vector<QString>{ConfirmForcedText, ForcedText, SuccessText}));
  ASSERT_TRUE(WaitUntil([&] { return NewestFirst().size() == 3; }));
  for (const TCalibrationRecord& r : NewestFirst()) {
    if (r.Request == TRequestKind::Start) continue;
    EXPECT_EQ(r.Verdict, "not_judged");
    EXPECT_EQ(r.LimitsProfile, "default");
  }
}

}  // namespace
