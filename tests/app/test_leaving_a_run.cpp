// "Sair", "Fechar" and closing the window while the device is in a run: the operator is asked
// first, with buttons that say what each does. The first cancels the run on the device, waits
// a moment for the device's answer to record it, and then leaves as the button would; the
// second, and Escape, keep everything as it was.
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>

#include "Journal.h"
#include "SimChild.h"
#include "WindowFixture.h"

namespace {

const QString QuitQuestion =
    QStringLiteral("Há uma calibração manual em andamento. Deseja cancelá-la e sair?");
const QString CloseQuestion =
    QStringLiteral("Há uma calibração manual em andamento. Deseja cancelá-la e fechar a porta?");
const QString CancelAndQuit = QStringLiteral("Cancelar calibração e sair");
const QString CancelAndClose = QStringLiteral("Cancelar calibração e fechar");
const QString KeepRunning = QStringLiteral("Continuar calibração");
const TWireFrame CancelRequest{0xF4, {0x03}};

enum class TWayOut { Sair, Fechar, CloseWindow };
const char* NameOf(TWayOut way) {
  switch (way) {
    case TWayOut::Sair:
      return "Sair";
    case TWayOut::Fechar:
      return "Fechar";
    case TWayOut::CloseWindow:
      return "CloseWindow";
  }
  return "";
}
void PrintTo(TWayOut way, std::ostream* os) { *os << NameOf(way); }

// True when the way out went through (the window closed, "Sair" ran to its end).
bool LeaveBy(TFormAplicacao& form, TWayOut way) {
  switch (way) {
    case TWayOut::Sair:
      return form.Invoke(&TFormAplicacao::Button1Click);
    case TWayOut::Fechar:
      return form.Invoke(&TFormAplicacao::Button2Click);
    case TWayOut::CloseWindow:
      return form.close();
  }
  return false;
}

struct TLeaveCase {
  const char* Name;
  TWayOut Way;
  TModalResult Answer;
};
void PrintTo(const TLeaveCase& c, std::ostream* os) { *os << c.Name; }

class LeaveRunTest : public WindowTest, public ::testing::WithParamInterface<TLeaveCase> {
 protected:
  bool TakeTheWayOut() { return LeaveBy(*form, GetParam().Way); }
};

TEST_P(LeaveRunTest, AsksFirstAndCancelsTheRunOnOk) {
  const TLeaveCase& c = GetParam();
  Open(pty);
  StopTheClock();
  DeliverAndTick(StatusRecord(1, 0, 1000, 1, 10, 20, 60));
  ASSERT_EQ(Controls(), RunControls);
  whileOpen = [&](const TBoxRequest&) { return c.Answer; };

  const bool wentThrough = TakeTheWayOut();
  ASSERT_EQ(boxes.size(), 1u);
  const TBoxRequest& question = boxes[0].Request;
  EXPECT_EQ(question.Text, c.Way == TWayOut::Fechar ? CloseQuestion : QuitQuestion);
  EXPECT_EQ(question.Type, mtInformation);
  EXPECT_EQ(question.Buttons, mbOKCancel);
  EXPECT_EQ(question.Caption, "Information");
  EXPECT_EQ(question.OkText, c.Way == TWayOut::Fechar ? CancelAndClose : CancelAndQuit);
  EXPECT_EQ(question.CancelText, KeepRunning);

  if (c.Answer == mrCancel) {
    EXPECT_TRUE(form->PortOpen && form->Port->Opened);
    EXPECT_EQ(Controls(), RunControls);
    EXPECT_EQ(form->Button2->text(), "Fechar");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(Sent().empty()) << "nothing is sent to the device";
    if (c.Way == TWayOut::Sair) {
      EXPECT_EQ(RunEventLoopToTheEnd(), 7) << "no quit requested";
    }
    if (c.Way == TWayOut::CloseWindow) {
      EXPECT_FALSE(wentThrough);
    }
    return;
  }
  EXPECT_EQ(SplitFrames(pty.Read(7)), std::vector<TWireFrame>{CancelRequest});
  EXPECT_FALSE(form->Port->Opened);
  EXPECT_FALSE(form->StopPending) << "an answer that did not come is left behind";
  switch (c.Way) {
    case TWayOut::Sair:
      EXPECT_EQ(RunEventLoopToTheEnd(), 0);
      break;
    case TWayOut::Fechar:
      ExpectClosedState();
      break;
    case TWayOut::CloseWindow:
      EXPECT_TRUE(wentThrough);
      EXPECT_FALSE(form->isVisible());
      break;
  }
  EXPECT_EQ(boxes.size(), 1u) << boxes.back().Request.Text.toStdString() << " / "
                              << boxes.back().Request.DetailedText.toStdString();
}

INSTANTIATE_TEST_SUITE_P(WaysOut, LeaveRunTest,
                         ::testing::Values(TLeaveCase{"SairOk", TWayOut::Sair, mrOk},
                                           TLeaveCase{"SairCancel", TWayOut::Sair, mrCancel},
                                           TLeaveCase{"FecharOk", TWayOut::Fechar, mrOk},
                                           TLeaveCase{"FecharCancel", TWayOut::Fechar, mrCancel},
                                           TLeaveCase{"CloseWindowOk", TWayOut::CloseWindow, mrOk},
                                           TLeaveCase{"CloseWindowCancel", TWayOut::CloseWindow,
                                                      mrCancel}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The question as the operator sees it, in the real box: each button says what it does, Return
// leaves (the first is the default, as OK was), and Escape keeps the run going.
class LeaveRunBoxTest : public WindowTest, public ::testing::WithParamInterface<TWayOut> {};

TEST_P(LeaveRunBoxTest, ButtonsSayWhatTheyDoAndEscapeKeepsTheRun) {
  const TWayOut way = GetParam();
  Open(pty);
  StopTheClock();
  DeliverAndTick(StatusRecord(1, 0, 1000, 1, 10, 20, 60));
  ASSERT_EQ(Controls(), RunControls);
  const TDialogAnswerer recording = SetDialogAnswerer({});  // the real box opens
  std::vector<QString> buttons;
  QString byDefault;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    poll.stop();
    for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text());
    if (box->defaultButton() != nullptr) byDefault = box->defaultButton()->text();
    QTest::keyClick(box, Qt::Key_Escape);
  });
  poll.start();
  const bool wentThrough = LeaveBy(*form, way);
  SetDialogAnswerer(recording);

  const QString leave = way == TWayOut::Fechar ? CancelAndClose : CancelAndQuit;
  std::sort(buttons.begin(), buttons.end());
  EXPECT_EQ(buttons, (std::vector<QString>{leave, KeepRunning}));
  EXPECT_EQ(byDefault, leave);
  EXPECT_EQ(wentThrough, way != TWayOut::CloseWindow);
  EXPECT_TRUE(form->PortOpen && form->Port->Opened);
  EXPECT_EQ(Controls(), RunControls);
  EXPECT_TRUE(Sent().empty()) << "nothing is sent to the device";
  if (way == TWayOut::Sair) {
    EXPECT_EQ(RunEventLoopToTheEnd(), 7) << "no quit requested";
  }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, LeaveRunBoxTest,
                         ::testing::Values(TWayOut::Sair, TWayOut::Fechar, TWayOut::CloseWindow),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// Against the simulator, in a run: the cancel on the way out is recorded as the device answered
// it, the device's answer read while the event loop goes on; one that comes too late is left
// behind, recorded unanswered, and the way out goes on without it. Either way the device has
// taken the cancel, and no box but the question opens.
struct TLeaveOnDevice {
  const char* Name;
  TWayOut Way;
  const char* ReplyDelayMs;
  TOutcome Recorded;
};
void PrintTo(const TLeaveOnDevice& c, std::ostream* os) { *os << c.Name; }

class LeaveRunOnTheDeviceTest : public WindowTest,
                                public ::testing::WithParamInterface<TLeaveOnDevice> {
 protected:
  LeaveRunOnTheDeviceTest() { qputenv("VESTREL_RECORDS", QByteArray::fromStdString(Journal)); }
  ~LeaveRunOnTheDeviceTest() override { qputenv("VESTREL_RECORDS", OldJournal); }

  const QByteArray OldJournal = qgetenv("VESTREL_RECORDS");
  TTempDir dir;
  const std::string Journal = dir / "records.sqlite";
};

TEST_P(LeaveRunOnTheDeviceTest, TheCancelIsRecordedAsTheDeviceAnswered) {
  const TLeaveOnDevice& c = GetParam();
  TSimChild sim({"--speed", "720", "--reply-delay", c.ReplyDelayMs});
  const std::string port = sim.PortLine();
  ASSERT_FALSE(port.empty()) << sim.Stderr();
  form->PortaComCombo->setCurrentText(QString::fromStdString(port));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  form->Edit1->setText("100");
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button3Click));
  ASSERT_TRUE(WaitUntil([&] { return Controls() == RunControls; }, 15000)) << sim.Stderr();

  LeaveBy(*form, c.Way);
  EXPECT_FALSE(form->Port->Opened);
  if (c.Way == TWayOut::Sair) {
    EXPECT_EQ(RunEventLoopToTheEnd(), 0);
  }
  EXPECT_EQ(BoxTexts().size(), 1u) << "the question alone";

  const auto records = TJournal(Journal, "test", "0").Read();  // newest first
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Request, TRequestKind::Cancel);
  EXPECT_EQ(records[0].Outcome, c.Recorded);
  EXPECT_EQ(records[1].Request, TRequestKind::Start);
  EXPECT_EQ(records[1].Outcome, TOutcome::Accepted);

  TTestPort line(port);
  const std::optional<TBytes> status = AskStatus(line.Fd, 10000);
  ASSERT_TRUE(status);
  TSensorStatus s;
  ASSERT_TRUE(DecodeStatus(status->data(), status->size(), s));
  EXPECT_FALSE(IsYes(s.InManualCalibration)) << "the device did not take the cancel";
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, LeaveRunOnTheDeviceTest,
    ::testing::Values(
        TLeaveOnDevice{"SairAnswered", TWayOut::Sair, "0", TOutcome::Accepted},
        TLeaveOnDevice{"FecharAnswered", TWayOut::Fechar, "0", TOutcome::Accepted},
        TLeaveOnDevice{"CloseWindowAnswered", TWayOut::CloseWindow, "0", TOutcome::Accepted},
        TLeaveOnDevice{"SairAnsweredTooLate", TWayOut::Sair, "1500", TOutcome::NoAnswer}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
