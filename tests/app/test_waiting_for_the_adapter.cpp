// While the window waits for a lost adapter it says so beside the port box, and the box that
// reports the loss tells the operator that the window reopens the port itself, not to open it
// again. However the wait ends, the words go. Against the simulator, whose cable is pulled out
// (its port hangs up and its link goes, the sensor going on) and plugged back.
#include <QKeyEvent>

#include "SimChild.h"
#include "WindowFixture.h"

namespace {

const QString WaitingText = QStringLiteral("Aguardando o adaptador…");

struct TEndCase {
  const char* Name;
  // Ends the wait, as the cable plugged back or the operator would.
  void (*End)(TFormAplicacao& form, TSimChild& sim);
  bool Reopened;
};
void PrintTo(const TEndCase& c, std::ostream* os) { *os << c.Name; }

class WaitingForTheAdapterTest : public WindowTest, public ::testing::WithParamInterface<TEndCase> {
 protected:
  std::string Link() const { return dir / "vestrel-sim"; }

  TTempDir dir;
};

TEST_P(WaitingForTheAdapterTest, SaysItWaitsUntilTheWaitEnds) {
  const TEndCase& c = GetParam();
  TSimChild sim({"--link", Link()});
  ASSERT_FALSE(sim.PortLine().empty()) << sim.Stderr();
  form->PortaComCombo->setCurrentText(QString::fromStdString(Link()));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  ASSERT_TRUE(WaitUntil([&] { return !form->Label3->text().isEmpty(); })) << "no status";
  EXPECT_TRUE(form->Label1->text().isEmpty());
  const QRect where = form->Label1->geometry();

  QString shownDuringReport;
  whileOpen = [&](const TBoxRequest&) {
    shownDuringReport = form->Label1->text();
    return mrOk;
  };
  sim.PullCable();
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty() && openBoxes == 0; })) << sim.Stderr();
  ASSERT_TRUE(form->Reconnect->Waiting());
  ASSERT_EQ(boxes.size(), 1u);
  const QString cause = boxes[0].Request.InformativeText;
  EXPECT_TRUE(cause.contains(QStringLiteral("Confira o cabo e o adaptador.")))
      << cause.toStdString();
  EXPECT_TRUE(cause.contains(QStringLiteral("a janela se reconecta sozinha")))
      << cause.toStdString();
  EXPECT_FALSE(cause.contains(QStringLiteral("abra a porta de novo"))) << cause.toStdString();

  // Said from the start of the wait, the report's box included, where the empty label was,
  // wholly shown and clear of "Sair" beside it.
  EXPECT_EQ(shownDuringReport, WaitingText);
  EXPECT_EQ(form->Label1->text(), WaitingText);
  EXPECT_TRUE(form->Label1->isVisible());
  EXPECT_TRUE(form->Label1->isEnabled());
  EXPECT_EQ(form->Label1->pos(), where.topLeft());
  EXPECT_GE(form->Label1->width(), form->Label1->sizeHint().width());
  EXPECT_LT(form->Label1->geometry().right(), form->Button1->geometry().left());
  EXPECT_EQ(form->Button2->text(), "Abrir") << "the port is closed meanwhile";

  whileOpen = {};
  c.End(*form, sim);
  ASSERT_TRUE(WaitUntil([&] { return !form->Reconnect->Waiting(); }, 15000));
  EXPECT_EQ(form->PortOpen, c.Reopened);
  EXPECT_TRUE(form->Label1->text().isEmpty()) << form->Label1->text().toStdString();
  EXPECT_EQ(form->Label1->pos(), where.topLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WaitingForTheAdapterTest,
    ::testing::Values(
        TEndCase{"ReconnectedWhenTheCableIsBack",
                 [](TFormAplicacao&, TSimChild& sim) { EXPECT_FALSE(sim.PlugCableBack().empty()); },
                 true},
        TEndCase{"OperatorTypedInThePortBox",
                 [](TFormAplicacao& f, TSimChild&) {
                   QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
                   QCoreApplication::sendEvent(f.PortaComCombo->lineEdit(), &key);
                 },
                 false},
        TEndCase{"OperatorPressedAbrir",
                 [](TFormAplicacao& f, TSimChild&) {
                   f.PortaComCombo->setEditText("/nonexistent/port");
                   f.Button2->click();  // refused: reported, and the wait is over all the same
                 },
                 false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
