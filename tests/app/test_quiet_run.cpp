// What a run leaves on screen between the operator's actions: where the keyboard focus goes when
// the control holding it is disabled, and what a changing value repaints.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QTest>

#include <optional>

#include "WindowFixture.h"

namespace {

// ---- Keyboard focus ------------------------------------------------------------------------

// Where a stray key is harmless and no cursor blinks: not a text field, and not a button the
// space bar would press.
void ExpectFocusHarmless(TFormAplicacao& form) {
  QWidget* holder = form.focusWidget();
  ASSERT_NE(holder, nullptr) << "the window lost the focus altogether";
  const std::string name = holder->objectName().toStdString();
  EXPECT_TRUE(holder == &form || form.isAncestorOf(holder)) << name;
  EXPECT_TRUE(holder->isEnabled()) << name;
  EXPECT_EQ(qobject_cast<QLineEdit*>(holder), nullptr) << name;
  EXPECT_EQ(qobject_cast<QComboBox*>(holder), nullptr) << name;
  EXPECT_EQ(qobject_cast<QAbstractButton*>(holder), nullptr) << name;
}

enum class TFrom { Closed, Idle, Run };

struct TFocusCase {
  const char* Name;
  TFrom From;
  const char* Focused;  // the control the operator last used, by name
  // What disables it: the requests made, then the device's reply, its loss, or neither.
  std::vector<TFormAplicacao::THandler> Requests;
  std::optional<TBytes> Reply;
  bool DeviceLost = false;
};

void PrintTo(const TFocusCase& c, std::ostream* os) { *os << c.Name; }

// The device in a run of 20 m, with 60 s to go.
const TBytes RunReported = StatusRecord(1, 0, 1000, 1, 0, 20, 60);

class FocusTest : public WindowTest, public ::testing::WithParamInterface<TFocusCase> {};

TEST_P(FocusTest, DisablingTheFocusedControlLeavesTheFocusHarmless) {
  const TFocusCase& c = GetParam();
  auto* focused = form->findChild<QWidget*>(QLatin1String(c.Focused));
  ASSERT_NE(focused, nullptr);
  form->PortaComCombo->setCurrentText(QString::fromStdString(pty.Path()));
  if (c.From != TFrom::Closed) {
    Open(pty);
    StopTheClock();
    if (c.From == TFrom::Run) DeliverAndTick(RunReported);
  }
  form->Edit2->setText("1000");
  focused->setFocus(Qt::MouseFocusReason);
  QWidget* holder = form->focusWidget();
  ASSERT_TRUE(holder == focused || focused->isAncestorOf(holder));

  for (auto request : c.Requests) ASSERT_TRUE(form->Invoke(request));
  if (c.Reply) DeliverAndTick(*c.Reply);
  if (c.DeviceLost) {
    pty.Unplug();
    form->Invoke(&TFormAplicacao::TimerPollingSerialTimer, TFormAplicacao::TOrigin::Tick);
    ASSERT_FALSE(form->PortOpen);
  }
  ASSERT_FALSE(focused->isEnabled()) << "the case must disable the focused control";
  ExpectFocusHarmless(*form);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FocusTest,
    ::testing::Values(
        TFocusCase{
            "IniciarAccepted", TFrom::Idle, "Button3", {&TFormAplicacao::Button3Click}, Accepted},
        // The device reports a run begun elsewhere while the operator types a figure.
        TFocusCase{"RunReportedWhileTypingPulses", TFrom::Idle, "Edit2", {}, RunReported},
        TFocusCase{"RunReportedOnEnviar", TFrom::Idle, "Button6", {}, RunReported},
        TFocusCase{
            "FinalizarAccepted", TFrom::Run, "Button4", {&TFormAplicacao::Button4Click}, Accepted},
        TFocusCase{
            "FinalizarRefused", TFrom::Run, "Button4", {&TFormAplicacao::Button4Click}, Refused},
        TFocusCase{
            "PararAccepted", TFrom::Run, "Button5", {&TFormAplicacao::Button5Click}, Accepted},
        TFocusCase{"DeviceLostDuringARun", TFrom::Run, "Button5", {}, std::nullopt, true},
        TFocusCase{"DeviceLostWhileTypingPulses", TFrom::Idle, "Edit2", {}, std::nullopt, true},
        // The port box greys out once the port it names is open.
        TFocusCase{"OpenedFromThePortBox",
                   TFrom::Closed,
                   "PortaComCombo",
                   {&TFormAplicacao::Button2Click},
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// The operator's own way: a click on "Iniciar", the device accepts, and from then on the
// keyboard still reaches every enabled control, in order, starting from the first.
TEST_F(WindowTest, AfterIniciarNoFieldHasTheFocusAndTabWalksTheEnabledControls) {
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  Open(pty);
  StopTheClock();
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  ASSERT_TRUE(form->StartPending) << "the click did not reach \"Iniciar\"";
  DeliverAndTick(Accepted);
  ASSERT_EQ(Controls(), RunControls);
  ASSERT_EQ(QApplication::focusWidget(), form->focusWidget());
  ExpectFocusHarmless(*form);

  // Names, so that a failure reads as the walk it took.
  const auto walk = [](int steps) {
    std::vector<QString> walked;
    for (int i = 0; i < steps; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      walked.push_back(QApplication::focusWidget()->objectName());
    }
    return walked;
  };
  EXPECT_EQ(walk(6),
            (std::vector<QString>{"Button2", "Button1", "Button4", "Button5", "Edit1", "Button2"}));

  // Once the run ends the same walk takes in what it enabled again.
  QTest::mouseClick(form->Button4, Qt::LeftButton);  // "Finalizar"
  DeliverAndTick(Accepted);
  ASSERT_EQ(Controls(), IdleControls);
  ExpectFocusHarmless(*form);
  EXPECT_EQ(walk(7), (std::vector<QString>{"Button2", "Button1", "Button3", "Edit1", "Edit2",
                                           "Button6", "Button2"}));
}

// ---- Repainting ----------------------------------------------------------------------------

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++Count;
    return false;
  }
};

// A new pulse count, a longer or a shorter number and a changed colour repaint the label alone.
TEST_F(WindowTest, AChangingValueRepaintsItsLabelAndNotTheGroupBox) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  Open(pty);
  StopTheClock();
  DeliverAndTick(StatusRecord(1, 0, 1000, 1, 7, 20, 60));
  WaitUntil([] { return false; }, 50);  // the first record shown and painted
  PaintCounter box(form->GroupBox3), pulses(form->Label11), yesNo(form->Label3);

  for (const TBytes& record :
       {StatusRecord(1, 0, 1000, 1, 12345, 20, 60), StatusRecord(0, 0, 1000, 1, 8, 20, 60)}) {
    const int before = pulses.Count;
    DeliverAndTick(record);
    ASSERT_TRUE(WaitUntil([&] { return pulses.Count > before; }));
  }
  EXPECT_GT(yesNo.Count, 0) << "\"Sim\" turning to \"Não\" was never painted";
  EXPECT_EQ(box.Count, 0);
}

// A value label paints its own background, so it must match what the group box shows around it,
// or a strip would show behind every value.
TEST_F(WindowTest, ValueLabelsCannotBeToldFromTheirGroupBox) {
  const std::vector<QLabel*> values = {form->Label3,  form->Label4,  form->Label7, form->Label10,
                                       form->Label11, form->Label12, form->Label13};
  const auto shot = [&] {
    QImage image(form->GroupBox3->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    form->GroupBox3->render(&image);
    return image;
  };
  for (QLabel* v : values) v->setText(QString());
  const QImage withLabels = shot();
  for (QLabel* v : values) v->hide();
  const QImage without = shot();
  for (QLabel* v : values) {
    const QRect r = v->geometry();
    EXPECT_TRUE(withLabels.copy(r) == without.copy(r)) << v->objectName().toStdString();
  }
}

}  // namespace
