// The window: start-up, the layout, opening and closing the port, leaving the program.
#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QIcon>
#include <QMetaObject>
#include <QTest>

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "Program.h"
#include "WindowFixture.h"

namespace {

// The expectations carry on after a mismatch, so one run lists all the controls that start out
// wrong. An ASSERT is used where later lines depend on the result.
TEST_F(WindowTest, StartsClosedWithEveryControlInItsInitialState) {
  EXPECT_EQ(FormAplicacao, form.get());
  EXPECT_EQ(form->windowTitle(), "Vestrel - V1.03");
  EXPECT_EQ(QCoreApplication::applicationName(), "Vestrel");
  EXPECT_EQ(form->size(), QSize(569, 642));
  // A Qt widget cannot be resized once its minimum and maximum sizes are equal, so together with
  // the line above this pins the window at 569 by 642.
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the window must not resize";
  // The & tests a single bit, so other window flags may be set without upsetting these three
  // checks.
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowSystemMenuHint);

  EXPECT_EQ(form->Button2->text(), "Abrir");
  EXPECT_EQ(form->PortaComCombo->currentText(), "COM1");
  ASSERT_EQ(form->PortaComCombo->count(), 14);
  // The index counts from 0 and the port names from 1: i = 0 expects COM1 and i = 13 expects
  // COM14.
  for (int i = 0; i < 14; ++i)
    EXPECT_EQ(form->PortaComCombo->itemText(i), QStringLiteral("COM%1").arg(i + 1));
  EXPECT_TRUE(form->PortaComCombo->isEditable());
  EXPECT_EQ(form->PortaComCombo->maxVisibleItems(), 8);
  EXPECT_TRUE(form->PortaComCombo->isEnabled());
  EXPECT_EQ(form->Edit1->text(), "20");
  EXPECT_EQ(form->Edit2->text(), "0");
  EXPECT_EQ(Controls(), ClosedControls);
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->Button2->isEnabled());
  for (QLabel* value : {form->Label3, form->Label4, form->Label7, form->Label10, form->Label11,
                        form->Label12, form->Label13})
    EXPECT_TRUE(value->text().isEmpty()) << value->objectName().toStdString();

  // Both timers must be idle yet already hold their interval, because a QTimer started without an
  // argument runs at the interval it was given earlier.
  EXPECT_FALSE(form->TimerPollingSerial->isActive());
  EXPECT_FALSE(form->TimerPolling->isActive());
  EXPECT_EQ(form->TimerPollingSerial->interval(), 1000) << "the port wakes the serial poll";
  EXPECT_EQ(form->TimerPolling->interval(), 1000);

  // This has to be an ASSERT: the next line dereferences Port, and a null pointer would crash the
  // whole test program instead of failing one test.
  ASSERT_NE(form->Port, nullptr);
  EXPECT_FALSE(form->Port->Opened);
  EXPECT_FALSE(form->PortOpen || form->StartPending || form->StopPending || form->FinishPending ||
               form->ForcedConfigPending);
  EXPECT_TRUE(boxes.empty());
}

// Throw is a plain function pointer, so the lambdas in the table below may not capture anything.
struct TEscapeCase {
  const char* Name;
  void (*Throw)();
  QString Text;  // what the one stop box says
};
// GoogleTest finds this overload through the argument's type and prints the case name in its
// messages; without it a failing case would be shown as raw bytes.
void PrintTo(const TEscapeCase& c, std::ostream* os) { *os << c.Name; }

class StartUpEscapeTest : public WindowTest, public ::testing::WithParamInterface<TEscapeCase> {};

// Whatever escapes start-up is reported in one stop box, and the program still exits with 0;
// an exception that is not the framework's own shows the box with no text at all.
TEST_P(StartUpEscapeTest, IsReportedOnceAndTheProgramEndsWithZero) {
  const TEscapeCase& c = GetParam();
  // The lambda plays the part of start-up. InitApplication runs first, so the exception leaves a
  // body whose application is already set up, and the 0 is what RunProgram itself returns.
  EXPECT_EQ(RunProgram([&] {
              InitApplication();
              c.Throw();
            }),
            0);
  // boxes[0] on an empty vector is undefined behaviour, so a missing box must stop the test here.
  // The exact count also catches a second report of the same exception.
  ASSERT_EQ(boxes.size(), 1u);
  const TBoxRequest& box = boxes[0].Request;
  EXPECT_EQ(box.Caption, "Vestrel");
  EXPECT_EQ(box.Type, mtError);
  EXPECT_EQ(box.Buttons, mbOK);
  EXPECT_EQ(box.Text, c.Text);
  // For the cases without text, the message must not turn up in another field either: "out of
  // resources" may appear neither in the details nor in the informative text. The cases with text
  // leave those two fields unchecked.
  if (c.Text.isEmpty()) {
    EXPECT_TRUE(box.DetailedText.isEmpty());
    EXPECT_TRUE(box.InformativeText.isEmpty());
  }
}

// The last argument turns Name into the end of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, StartUpEscapeTest,
    ::testing::Values(TEscapeCase{"StandardException",
                                  [] { throw std::runtime_error("out of resources"); }, QString()},
                      TEscapeCase{"AnyValue", [] { throw 42; }, QString()},
                      TEscapeCase{"PortError",
                                  [] {
                                    // The expected text mentions neither the failed open nor
                                    // ENOENT; a port error that escapes start-up shows just the
                                    // general wording.
                                    throw ECommError{ceOpen, ENOENT};
                                  },
                                  "External exception E0565354."},
                      TEscapeCase{"Conversion", [] { StrToInt("vinte"); },
                                  "'vinte' is not a valid integer value."}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, PortBoxCompletesTypedTextFromItsList) {
  QLineEdit* typed = form->PortaComCombo->lineEdit();
  ASSERT_NE(typed, nullptr);
  form->activateWindow();
  // Qt gives a widget the keyboard focus only while its window is active, so setFocus has to come
  // after this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  typed->setFocus();
  typed->clear();
  // COM1 is a whole entry and also the beginning of COM10 to COM14. Typing it must not settle the
  // choice: a further 2 still has to give COM12.
  QTest::keyClicks(typed, "COM1");
  QTest::keyClicks(typed, "2");
  EXPECT_EQ(typed->text(), "COM12");
  typed->clear();
  // All fourteen entries begin with CO. The first of them, COM1, supplies the completion, so M1 is
  // appended and selected.
  QTest::keyClicks(typed, "CO");
  EXPECT_EQ(typed->text(), "COM1");
  EXPECT_EQ(typed->selectedText(), "M1") << "the completion stays selected, typing replaces it";
  // A name that is not in the list stays as typed and is not added to it.
  typed->clear();
  QTest::keyClicks(typed, "/dev/ttyUSB0");
  // By default an editable QComboBox adds the typed text to its list on Return, so without this
  // key the count of 14 below would prove nothing.
  QTest::keyClick(typed, Qt::Key_Return);
  EXPECT_EQ(form->PortaComCombo->currentText(), "/dev/ttyUSB0");
  EXPECT_EQ(form->PortaComCombo->count(), 14);
}

TEST_F(WindowTest, IconComesInItsFourSizesOnceTheWindowIsPainted) {
  ASSERT_TRUE(WaitUntil([&] { return !form->windowIcon().availableSizes().isEmpty(); }));
  const QList<QSize> sizes = form->windowIcon().availableSizes();
  for (const QSize s : {QSize(32, 32), QSize(64, 64), QSize(96, 96), QSize(125, 100)})
    EXPECT_TRUE(sizes.contains(s)) << s.width() << "x" << s.height();
  EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST_F(WindowTest, FontIsElevenPixelsAndBoldInsideTheGroupBoxes) {
  // QFontInfo describes the font really in use, whereas form->font() alone would just repeat what
  // was asked for, even if another face had taken its place.
  EXPECT_EQ(QFontInfo(form->font()).pixelSize(), 11);
  for (QWidget* w : std::initializer_list<QWidget*>{form->GroupBox1, form->Button2, form->Label5,
                                                    form->Label13, form->Edit1, form->Button6})
    EXPECT_TRUE(w->font().bold()) << w->objectName().toStdString();
  EXPECT_EQ(form->Edit1->palette().color(QPalette::Text), QColor(Qt::black));
}

// With the fallback face the captions must still fit where the layout puts them: inside their
// box and clear of the field or value that follows them on the same row.
TEST_F(WindowTest, CaptionsFitBesideWhatFollowsThem) {
  for (QWidget* w : form->findChildren<QWidget*>()) {
    QWidget* parent = w->parentWidget();
    // findChildren searches the whole tree and also returns the inner parts of compound widgets.
    // Skipping unnamed widgets, and those whose parent is neither the window nor a group box,
    // leaves the ones the layout places.
    if (w->objectName().isEmpty() || (parent != form.get() && !qobject_cast<QGroupBox*>(parent)))
      continue;
    // geometry() is in the parent's coordinates and rect() starts at 0,0, so the two can be
    // compared without mapping.
    EXPECT_TRUE(parent->rect().contains(w->geometry())) << w->objectName().toStdString();
  }
  struct TRow {
    QLabel* Caption;
    int NextLeft;
  };
  // QRect::right() is left + width - 1. A caption at x = 10 and 294 wide ends at 303 and passes
  // before 304; one pixel wider and it fails. Both sides are relative to a parent, so a caption
  // and its neighbour must share one.
  for (const TRow& r : {TRow{form->Label2, form->Edit1->x()}, TRow{form->Label17, form->Edit2->x()},
                        TRow{form->Label5, 304}, TRow{form->Label8, 304}, TRow{form->Label6, 304},
                        TRow{form->Label9, 304}, TRow{form->Label14, 304}, TRow{form->Label15, 304},
                        TRow{form->Label16, 304}})
    EXPECT_LT(r.Caption->geometry().right(), r.NextLeft) << r.Caption->text().toStdString();
}

TEST_F(WindowTest, TabOrderFollowsTheRows) {
  const std::vector<QWidget*> expected = {form->PortaComCombo, form->Button2, form->Button1,
                                          form->Button4,       form->Button3, form->Button5,
                                          form->Edit1,         form->Edit2,   form->Button6};
  std::vector<QWidget*> seen;
  QWidget* w = form->PortaComCombo;
  // The focus chain is a ring that also passes through widgets outside the list. If an expected
  // widget were missing from it, the size condition alone would loop for ever; after 200 steps the
  // shorter list fails the comparison instead.
  for (int guard = 0; guard < 200 && seen.size() < expected.size(); ++guard) {
    if (std::find(expected.begin(), expected.end(), w) != expected.end() &&
        std::find(seen.begin(), seen.end(), w) == seen.end())
      seen.push_back(w);
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(WindowTest, ScreenReadersHearWhatEachFieldHolds) {
  const auto name = [](QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    // A widget without an accessible interface yields an empty name, which fails any of the three
    // checks below instead of crashing.
    return a != nullptr ? a->text(QAccessible::Name) : QString();
  };
  EXPECT_EQ(name(form->Edit1), "Quantidade de metros a percorrer:");
  EXPECT_EQ(name(form->Edit2), "Quantidade de pulsos por Km:");
  EXPECT_FALSE(name(form->PortaComCombo).isEmpty());
}

TEST_F(WindowTest, OpeningStartsPollingAndClosingReturnsToTheClosedState) {
  Open(pty);
  EXPECT_EQ(form->Port->PortName, pty.Path());
  EXPECT_TRUE(form->Port->Opened);
  EXPECT_EQ(form->Button2->text(), "Fechar");
  EXPECT_FALSE(form->PortaComCombo->isEnabled());
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_TRUE(form->TimerPollingSerial->isActive());
  EXPECT_TRUE(form->TimerPolling->isActive());

  // About a second later the first status request is on the wire.
  TBytes wire;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const TBytes more = pty.ReadAvailable();
        wire.insert(wire.end(), more.begin(), more.end());
        return !wire.empty();
      },
      5000));
  // More than one request may have arrived, so just the leading bytes are compared. std::min keeps
  // the iterator inside wire when fewer came, and the shorter piece then fails as a mismatch.
  EXPECT_EQ(TBytes(wire.begin(), wire.begin() + std::min(wire.size(), StatusRequest.size())),
            StatusRequest);

  // The same handler opens and closes, depending on the port's state. Invoke is expected to give
  // true when the click succeeds, and false in the tests where its error ends in a box.
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  ExpectClosedState();
  EXPECT_EQ(form->Edit1->text(), "20");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, ClosingDuringARunKeepsTheStatusShown) {
  Open(pty);
  StopTheClock();
  DeliverAndTick(StatusRecord(1, 0, 1000, 1, 10, 20, 60));
  // Closing proves something about a run only if the window really got into one, so the test stops
  // here otherwise.
  ASSERT_EQ(Controls(), RunControls);
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  EXPECT_EQ(Controls(), ClosedControls);
  EXPECT_EQ(form->Label10->text(), "Sim");
  EXPECT_EQ(form->Label11->text(), "10");
}

// PortName is a function because the busy case needs the path of the fixture's device, which does
// not exist yet when the table is built.
struct TOpenFailureCase {
  const char* Name;
  std::string (*PortName)(const TPty& device);
  const char* DeviceInDetails;  // nullptr: the port name itself
  const char* Cause;            // what the operator reads under the code; %1 the device
};

void PrintTo(const TOpenFailureCase& c, std::ostream* os) { *os << c.Name; }

class OpenFailureTest : public WindowTest,
                        public ::testing::WithParamInterface<TOpenFailureCase> {};

TEST_P(OpenFailureTest, LeavesTheWindowAsItWasAndReportsTheCause) {
  const TOpenFailureCase& c = GetParam();
  // A second holder makes the device busy for the "busy" case.
  TCommPort holder;
  // The holder opens before the click and lives until the test returns, so the device stays taken
  // throughout the attempt.
  if (std::string(c.Name) == "Busy") {
    holder.SetPortName(pty.Path());
    holder.Open();
  }
  const std::string name = c.PortName(pty);
  form->PortaComCombo->setCurrentText(QString::fromStdString(name));

  EXPECT_FALSE(form->Invoke(&TFormAplicacao::Button2Click));

  EXPECT_EQ(form->Port->PortName, name) << "the typed text reaches the port unchanged";
  ExpectClosedState();
  ASSERT_EQ(boxes.size(), 1u);
  const TBoxRequest& box = boxes[0].Request;
  EXPECT_EQ(box.Caption, "Vestrel");
  EXPECT_EQ(box.Type, mtError);
  // The three cases share this text; what tells them apart is the informative text checked at the
  // end.
  EXPECT_EQ(box.Text, "External exception E0565354.");
  EXPECT_TRUE(box.DetailedText.contains("could not open")) << box.DetailedText.toStdString();
  // An empty string is contained in any text, so searching for the empty port name would always
  // succeed. That case names the wording to look for instead.
  const QString device =
      c.DeviceInDetails ? QString::fromUtf8(c.DeviceInDetails) : QString::fromStdString(name);
  EXPECT_TRUE(box.DetailedText.contains(device)) << box.DetailedText.toStdString();
  // The accented causes are UTF-8 and need fromUtf8. The cause for the empty name has no %1, and
  // arg then returns the text unchanged.
  EXPECT_EQ(box.InformativeText, QString::fromUtf8(c.Cause).arg(QString::fromStdString(name)));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, OpenFailureTest,
    ::testing::Values(
        TOpenFailureCase{"Missing", [](const TPty&) { return std::string("/dev/vestrel-none"); },
                         nullptr,
                         "Não foi possível abrir %1: a porta não existe. Confira o nome da porta "
                         "e se o adaptador está conectado."},
        TOpenFailureCase{"EmptyName", [](const TPty&) { return std::string(); },
                         "(no port name given)",
                         "Nenhuma porta foi informada. Escolha ou digite o nome da porta."},
        TOpenFailureCase{"Busy", [](const TPty& d) { return d.Path(); }, nullptr,
                         "Não foi possível abrir %1: a porta está em uso por outro programa. "
                         "Feche o outro programa e tente de novo."}),
    [](const auto& info) { return std::string(info.param.Name); });

// Makes the port's next Close fail the way a descriptor gone bad does.
void BreakTheDescriptor(TCommPort& port) { ::close(port.Handle); }

// Linux releases the descriptor even when close reports an error: the port is closed, and the
// window must say so rather than keep a "Fechar" whose timers tick over nothing.
TEST_F(WindowTest, FailedCloseOnFecharIsReportedAndShowsTheClosedWindow) {
  Open(pty);
  // The port still counts as open but its descriptor is gone, so closing that number again fails
  // with EBADF. Nothing may open a descriptor before the click: the number could be reused and the
  // close would succeed.
  BreakTheDescriptor(*form->Port);
  EXPECT_FALSE(form->Invoke(&TFormAplicacao::Button2Click));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].Request.DetailedText.contains("could not close"));
  ExpectClosedState();

  Open(pty);  // "Abrir" works again
  EXPECT_EQ(Controls(), IdleControls);
  // Still the one box from the failed close: opening again must not add a report.
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(WindowTest, SairWithThePortClosedEndsTheProgram) {
  EXPECT_TRUE(form->Invoke(&TFormAplicacao::Button1Click));
  EXPECT_EQ(RunEventLoopToTheEnd(), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, SairClosesAnOpenPortAndEndsTheProgram) {
  Open(pty);
  EXPECT_TRUE(form->Invoke(&TFormAplicacao::Button1Click));
  // Checked before the event loop runs, so the click itself must have closed the port, not some
  // later clean-up.
  EXPECT_FALSE(form->Port->Opened);
  EXPECT_EQ(RunEventLoopToTheEnd(), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, SairWhoseCloseFailsReportsAndKeepsRunning) {
  Open(pty);
  BreakTheDescriptor(*form->Port);
  EXPECT_FALSE(form->Invoke(&TFormAplicacao::Button1Click));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].Request.DetailedText.contains("could not close"));
  // 7 stands for a loop that no quit request ended; the two tests above get 0 from the same call.
  EXPECT_EQ(RunEventLoopToTheEnd(), 7) << "no quit request may be queued";
  EXPECT_TRUE(form->isVisible());
  ExpectClosedState();  // the descriptor is released all the same: "Abrir" must work again
}

TEST_F(WindowTest, ClosingTheWindowClosesAnOpenPort) {
  Open(pty);
  EXPECT_TRUE(form->close());
  EXPECT_FALSE(form->Port->Opened);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, ClosingTheWindowIsAbandonedWhenThePortWillNotClose) {
  Open(pty);
  BreakTheDescriptor(*form->Port);
  // QWidget::close() returns false when the close event was refused, and the window then stays on
  // screen.
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Request.Caption, "Vestrel");
  EXPECT_TRUE(boxes[0].Request.DetailedText.contains("could not close"));
  ExpectClosedState();
}

// The adapter is pulled out while polling: one report, polling stopped, the window closed, and
// once a device is back "Abrir" works again.
TEST_F(WindowTest, LostDeviceIsReportedOnceAndClosesTheConnection) {
  Open(pty);
  bool timersStoppedDuringBox = false;
  TControls controlsDuringBox{};
  // The callback runs while the box is open. It stores what it sees in locals, to be checked after
  // the box has gone.
  whileOpen = [&](const TBoxRequest&) {
    if (openBoxes > 1) return mrOk;  // a repeated report: counted, not nested further
    timersStoppedDuringBox =
        !form->TimerPollingSerial->isActive() && !form->TimerPolling->isActive();
    controlsDuringBox = Controls();
    // While the box is open the timers would have fired many times over.
    WaitUntil([] { return false; }, 50);
    return mrOk;
  };
  pty.Unplug();
  // Waiting for the box to be closed as well as listed makes sure the callback has finished, so
  // the values it stored are final.
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty() && openBoxes == 0; }, 5000));

  EXPECT_TRUE(timersStoppedDuringBox);
  EXPECT_EQ(controlsDuringBox, ClosedControls) << "the connection closes before the report";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Request.Caption, "Vestrel");
  EXPECT_EQ(boxes[0].Request.Text, "External exception E0565354.");
  EXPECT_TRUE(boxes[0].Request.DetailedText.contains(QString::fromStdString(pty.Path())));
  ExpectClosedState();

  TPty replacement;
  // The callback refers to this test's locals. Clearing it keeps a box during the second opening
  // from overwriting them, and one after the test body from reaching variables that no longer
  // exist.
  whileOpen = nullptr;
  Open(replacement);
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_TRUE(form->TimerPollingSerial->isActive() && form->TimerPolling->isActive());
  EXPECT_EQ(boxes.size(), 1u);
}

}  // namespace
