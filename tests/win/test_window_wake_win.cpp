// The Windows window woken by its port, with real widgets (offscreen) on a COM port that wine
// maps to one end of a joined pair of pseudo-terminals (with-pty-pair.sh); the test plays the
// device through the other end (VESTREL_FAR_PORT) with a port of its own. The serial poll's
// safety net is put a day away and the status poll stopped, so only the line can wake a tick.
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "CommPort.h"
#include "Commands.h"
#include "EventLoopWait.h"
#include "Frame.h"
#include "Framework.h"
#include "SerialPoll.h"
#include "uVestrel.h"

namespace {

using TBytes = std::vector<uint8_t>;

constexpr int OneDayMs = 24 * 3600 * 1000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void Idle(int ms) {
  WaitUntil([] { return false; }, ms);
}

TBytes StatusFrame(uint16_t currentPulses) {
  TSensorStatus s;
  s.IsOdometer = 1;
  s.CalibrationPulses = 1000;
  s.CurrentPulses = currentPulses;
  TBytes record(StatusRecordSize);
  EncodeStatus(s, record.data());
  return EncodeFrame(RspStatus, record);
}

// Counts the serial poll's ticks, whatever asked for them: each is a queued call to the poll.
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

class WindowWakeWin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("VESTREL_TEST_PORT").empty() || Env("VESTREL_FAR_PORT").empty())
        << "VESTREL_TEST_PORT and VESTREL_FAR_PORT name the two joined COM ports";
    form = std::make_unique<TFormAplicacao>();
    form->show();
    device.SetPortName(Env("VESTREL_FAR_PORT"));
    device.Dcb = FixedLine;
    device.Open();
  }

  void TearDown() override {
    form.reset();
    QCoreApplication::processEvents();
    device.Close();
  }

  void OpenWindow() {
    form->PortaComCombo->setCurrentText(QString::fromStdString(Env("VESTREL_TEST_PORT")));
    ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
    ASSERT_TRUE(form->PortOpen);
    form->TimerPolling->stop();
    form->TimerPollingSerial->setInterval(OneDayMs);
    // The tick Start queues runs now, not in the middle of what the test counts.
    Idle(50);
  }

  void Send(const TBytes& bytes) {
    device.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  std::unique_ptr<TFormAplicacao> form;
  TBoxRecorder recorder{form};
  const std::vector<TBoxSeen>& boxes = recorder.Seen;
  TCommPort device;
};

// A single byte wakes a tick (the receiver leaves its hunt), the rest of the frame reaches the
// status labels, and a stream of frames written back to back is handled to its last frame
// with nothing left behind. Afterwards the idle window runs no tick at all.
TEST_F(WindowWakeWin, TheLineAloneWakesTheWindow) {
  OpenWindow();
  TTickCounter counter;
  const TBytes first = StatusFrame(11);
  Send({first[0]});
  EXPECT_TRUE(WaitUntil([&] { return form->Receiver.RxState != rxHunt; }))
      << "one byte did not wake the window";
  Send({first.begin() + 1, first.end()});
  EXPECT_TRUE(WaitUntil([&] { return form->Label11->text() == "11"; }));
  EXPECT_GE(counter.Ticks, 2);

  TBytes stream;
  for (uint16_t pulses = 1000; pulses < 1400; ++pulses) {
    const TBytes f = StatusFrame(pulses);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Send(stream);
  EXPECT_TRUE(WaitUntil([&] { return form->Label11->text() == "1399"; }));
  EXPECT_FALSE(form->Receiver.RxComplete);
  EXPECT_EQ(form->Receiver.RxState, rxHunt);
  EXPECT_EQ(form->Port->BytesAvailable(), 0u);
  EXPECT_TRUE(boxes.empty());

  Idle(100);
  counter.Ticks = 0;
  Idle(1000);
  // A poll that spun, or ran on a clock, would tick hundreds of times here.
  EXPECT_LE(counter.Ticks, 1);
  EXPECT_TRUE(form->PortOpen);
}

// The far end hangs up (with-pty-pair.sh ends the pair once VESTREL_UNPLUG_FILE appears): the
// failed read wakes one tick, which reports it once and closes the connection; after that
// nothing is woken any more.
TEST_F(WindowWakeWin, FarEndHungUpIsReportedOnceAndThePollGoesQuiet) {
  const std::string unplug = Env("VESTREL_UNPLUG_FILE");
  ASSERT_FALSE(unplug.empty()) << "VESTREL_UNPLUG_FILE is not set";
  OpenWindow();
  Send(StatusFrame(21));
  ASSERT_TRUE(WaitUntil([&] { return form->Label11->text() == "21"; }));

  TTickCounter counter;
  std::FILE* f = std::fopen(unplug.c_str(), "w");
  ASSERT_NE(f, nullptr) << unplug;
  std::fclose(f);
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }, 20000)) << "the hang-up was not noticed";
  Idle(500);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(form->PortOpen);
  EXPECT_FALSE(form->Port->Opened);
  EXPECT_EQ(form->Button2->text(), "Abrir");
  EXPECT_LE(counter.Ticks, 3) << "ticks from the hang-up to the report";
  counter.Ticks = 0;
  Idle(1000);
  EXPECT_EQ(counter.Ticks, 0);
  std::printf("reported: %s\n", boxes.empty() ? "" : boxes[0].Request.Text.toStdString().c_str());
}

}  // namespace
