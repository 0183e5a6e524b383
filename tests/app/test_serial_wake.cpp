// The serial poll woken by the port: replies are handled as they arrive, whole frames that wait
// behind one another are taken without any further byte, ticks still run inside reply boxes, a
// lost device is still noticed and reported once (closing the connection because a tick met
// it, not because of which handler did), and nothing watches a descriptor that is closed or
// spins on one that cannot be waited on.
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "WindowFixture.h"

namespace {

// Far beyond any wait here: with the safety net out of the way only the port can wake a tick.
constexpr int OneDayMs = 24 * 3600 * 1000;

class SerialWakeTest : public WindowTest {
 protected:
  void OpenPolled() {
    Open(pty);
    form->TimerPollingSerial->setInterval(OneDayMs);
    ASSERT_TRUE(form->TimerPollingSerial->isActive());
  }
};

TEST_F(SerialWakeTest, RepliesAreHandledAsTheyArrive) {
  OpenPolled();
  pty.Write(StatusRecord(1, 0, 1000, 0, 11, 20, 60));
  EXPECT_TRUE(WaitUntil([&] { return form->Label11->text() == "11"; }));

  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button3Click));  // "Iniciar"
  pty.Write(Accepted);
  EXPECT_TRUE(WaitUntil([&] { return !form->StartPending; }));
  EXPECT_EQ(Controls(), RunControls);
}

// One tick takes one frame; the frame behind it must not wait for a byte that never comes.
TEST_F(SerialWakeTest, FramesArrivingTogetherAreAllHandled) {
  OpenPolled();
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button3Click));
  TBytes together = Accepted;
  for (uint16_t pulses : {21, 22, 23}) {
    const TBytes status = StatusRecord(1, 0, 1000, 1, pulses, 20, 60);
    together.insert(together.end(), status.begin(), status.end());
  }
  pty.Write(together);
  EXPECT_TRUE(WaitUntil([&] { return form->Label11->text() == "23"; }));
  EXPECT_FALSE(form->StartPending);
  EXPECT_EQ(Controls(), RunControls);
  EXPECT_EQ(pty.WaitingForPort(), 0u);
  EXPECT_FALSE(form->Receiver.RxComplete);
}

// While the cancellation box is open, replies still wake ticks: the status is refreshed and the
// finish request still pending is settled, in a box of its own, inside the first.
TEST_F(SerialWakeTest, RepliesArrivingWhileABoxIsOpenAreHandled) {
  OpenPolled();
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button4Click));  // "Finalizar"
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button5Click));  // "Parar"
  bool handledWhileOpen = false;
  int deepest = 0;
  whileOpen = [&](const TBoxRequest& r) {
    deepest = std::max(deepest, openBoxes);
    if (r.Text == "Calibração do sensor cancelada pelo usuário.") {
      pty.Write(StatusRecord(1, 1, 1234, 0, 31, 20, 60));
      const bool shown = WaitUntil([&] { return form->Label11->text() == "31"; });
      pty.Write(Accepted);
      handledWhileOpen = shown && WaitUntil([&] { return boxes.size() >= 2 && openBoxes == 1; });
    }
    return mrOk;
  };
  pty.Write(Accepted);
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty() && openBoxes == 0; }));
  EXPECT_TRUE(handledWhileOpen);
  EXPECT_EQ(deepest, 2) << "the second box opens inside the first";
  EXPECT_EQ(BoxTexts(), (std::vector<QString>{"Calibração do sensor cancelada pelo usuário.",
                                              "Sensor hodometro calibrado com sucesso."}));
  EXPECT_FALSE(form->StopPending || form->FinishPending);
}

// The hung-up line wakes the tick, whose BytesAvailable fails: reported once, closed.
TEST_F(SerialWakeTest, LostDeviceIsReportedOnceAndClosesTheConnection) {
  OpenPolled();
  whileOpen = [&](const TBoxRequest&) {
    WaitUntil([] { return false; }, 50);  // long enough for any repeated report to show
    return mrOk;
  };
  pty.Unplug();
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty() && openBoxes == 0; }));
  WaitUntil([] { return false; }, 50);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Request.Text, "External exception E0565354.");
  EXPECT_TRUE(boxes[0].Request.DetailedText.contains("could not query the line status"))
      << boxes[0].Request.DetailedText.toStdString();
  ExpectClosedState();
}

// What a port error does follows where the call came from, not which handler it reached: the
// same failed read closes the connection in a tick, and in a click is reported with the
// connection kept, for the operator to try again.
struct TOriginCase {
  const char* Name;
  TFormAplicacao::TOrigin Origin;
  bool Closes;
};

void PrintTo(const TOriginCase& c, std::ostream* os) { *os << c.Name; }

class OriginTest : public WindowTest, public ::testing::WithParamInterface<TOriginCase> {};

TEST_P(OriginTest, DecidesWhetherAPortErrorClosesTheConnection) {
  Open(pty);
  StopTheClock();
  pty.Unplug();
  EXPECT_FALSE(form->Invoke(&TFormAplicacao::TimerPollingSerialTimer, GetParam().Origin));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].Request.DetailedText.contains("could not query the line status"))
      << boxes[0].Request.DetailedText.toStdString();
  EXPECT_EQ(form->PortOpen, !GetParam().Closes);
  EXPECT_EQ(form->Port->Opened, !GetParam().Closes);
}

INSTANTIATE_TEST_SUITE_P(Origins, OriginTest,
                         ::testing::Values(TOriginCase{"Tick", TFormAplicacao::TOrigin::Tick, true},
                                           TOriginCase{"Click", TFormAplicacao::TOrigin::Click,
                                                       false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- What watches the descriptor -----------------------------------------------------------

// Qt's own messages, collected.
class TQtMessages {
 public:
  TQtMessages() {
    Current() = this;
    Previous = qInstallMessageHandler(&TQtMessages::Handle);
  }
  ~TQtMessages() {
    qInstallMessageHandler(Previous);
    Current() = nullptr;
  }
  std::vector<QString> Matching(const QString& part) {
    QMutexLocker lock(&Mutex);
    std::vector<QString> found;
    for (const QString& m : Seen)
      if (m.contains(part)) found.push_back(m);
    return found;
  }

 private:
  static TQtMessages*& Current() {
    static TQtMessages* current = nullptr;
    return current;
  }
  static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (TQtMessages* self = Current()) {
      QMutexLocker lock(&self->Mutex);
      self->Seen.push_back(text);
    }
  }
  QtMessageHandler Previous = nullptr;
  QMutex Mutex;
  std::vector<QString> Seen;
};

struct TCloseCase {
  const char* Name;
  void (*Close)(WindowTest& t, std::unique_ptr<TFormAplicacao>& form, TPty& device);
};

void PrintTo(const TCloseCase& c, std::ostream* os) { *os << c.Name; }

class PortCloseTest : public WindowTest, public ::testing::WithParamInterface<TCloseCase> {};

// Whatever closes the port, the event loop afterwards finds nothing watching the descriptor
// that is gone (Qt reports a notifier on a closed descriptor as an invalid socket).
TEST_P(PortCloseTest, LeavesNothingWatchingTheDescriptor) {
  TQtMessages messages;
  Open(pty);
  // Once a reply has been handled the port is being watched.
  pty.Write(StatusRecord(1, 0, 1000, 0, 41, 20, 60));
  ASSERT_TRUE(WaitUntil([&] { return form->Label11->text() == "41"; }));
  GetParam().Close(*this, form, pty);
  WaitUntil([] { return false; }, 50);
  EXPECT_TRUE(messages.Matching("QSocketNotifier").empty())
      << messages.Matching("QSocketNotifier").front().toStdString();
  if (form) {
    EXPECT_FALSE(form->Port->Opened);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PortCloseTest,
    ::testing::Values(
        TCloseCase{"Fechar", [](WindowTest&, std::unique_ptr<TFormAplicacao>& f,
                                TPty&) { ASSERT_TRUE(f->Invoke(&TFormAplicacao::Button2Click)); }},
        TCloseCase{"Sair",
                   [](WindowTest&, std::unique_ptr<TFormAplicacao>& f, TPty&) {
                     ASSERT_TRUE(f->Invoke(&TFormAplicacao::Button1Click));
                     // The quit it queues is for the program, not for this test's loop.
                     QCoreApplication::removePostedEvents(qApp, QEvent::MetaCall);
                   }},
        TCloseCase{"WindowClosed", [](WindowTest&, std::unique_ptr<TFormAplicacao>& f,
                                      TPty&) { ASSERT_TRUE(f->close()); }},
        TCloseCase{"WindowDestroyed",
                   [](WindowTest&, std::unique_ptr<TFormAplicacao>& f, TPty&) { f.reset(); }},
        TCloseCase{"DeviceLost",
                   [](WindowTest&, std::unique_ptr<TFormAplicacao>& f, TPty& d) {
                     d.Unplug();
                     ASSERT_TRUE(WaitUntil([&] { return !f->PortOpen; }));
                   }}),
    [](const auto& info) { return std::string(info.param.Name); });

// Counts the serial-poll ticks, whatever asked for them: each is a queued call to the poll,
// which the window keeps to itself, so the whole application is watched.
class TTickCounter : public QObject {
 public:
  TTickCounter() { qApp->installEventFilter(this); }
  ~TTickCounter() override { qApp->removeEventFilter(this); }
  int Ticks = 0;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::MetaCall && dynamic_cast<TSerialPoll*>(target) != nullptr) ++Ticks;
    return false;
  }
};

// A pseudo-terminal master whose other end has closed: it polls as hung up for ever while its
// byte count answers 0 and no read is ever attempted. Woken by it, the window must not spin.
TEST_F(WindowTest, DescriptorReadableWithNothingToReadDoesNotSpin) {
  form->PortaComCombo->setCurrentText(QStringLiteral("/dev/ptmx"));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  const int master = form->Port->Handle;
  ASSERT_EQ(unlockpt(master), 0);
  char slaveName[128] = {};
  ASSERT_EQ(ptsname_r(master, slaveName, sizeof slaveName), 0);
  const int slave = ::open(slaveName, O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ::close(slave);

  TTickCounter counter;
  WaitUntil([] { return false; }, 300);
  // The safety net ticks once a second; a spinning poll would tick thousands of times.
  EXPECT_LT(counter.Ticks, 20);
  EXPECT_TRUE(form->PortOpen) << "nothing failed: the port stays open";
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
