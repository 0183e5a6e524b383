// The adapter comes and goes: the simulator behind the window's link is killed and another
// takes its place at the same path, as a sensor does whose cable is pulled out and plugged
// back while it goes on counting its run, or the simulator's own cable is pulled out and
// plugged back in. The window greys what it showed, waits, reopens the link by itself and
// shows the run the device reports.
#include <sys/file.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "Frame.h"
#include "SystemFixture.h"

namespace {

const QString ReconnectsText = QStringLiteral(
    "Quando o adaptador voltar, a janela se reconecta sozinha; o sensor pode continuar em "
    "calibração.");

class ReconnectTest : public SystemTest {
 protected:
  std::vector<QLabel*> Values() const {
    return {form->Label3,  form->Label4,  form->Label7, form->Label10,
            form->Label11, form->Label12, form->Label13};
  }

  // The session is lost under the window: one report, the values greyed, the wait begun.
  void KillTheSimulator() {
    sim().Kill();
    ASSERT_TRUE(WaitUntil([&] { return !form->PortOpen && !boxes.empty() && recorder.Open == 0; }))
        << BoxList();
    ASSERT_EQ(BoxCount(PortFailureText), 1) << BoxList();
    ExpectClosedState();
    EXPECT_TRUE(form->Reconnect->Waiting());
    EXPECT_TRUE(boxes.back().Request.InformativeText.endsWith(ReconnectsText))
        << boxes.back().Request.InformativeText.toStdString();
    for (QLabel* value : Values()) {
      EXPECT_FALSE(value->isEnabled()) << value->objectName().toStdString();
      EXPECT_FALSE(value->text().isEmpty()) << "the last values stay, greyed";
    }
    // Greyed as any disabled label, whatever colour the value had.
    const QPalette p = form->Label3->palette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText), Green);
    EXPECT_NE(p.color(QPalette::Disabled, QPalette::WindowText), Green);
  }

  // A simulator away from the window's link, a run already counting on it, then put where the
  // old one was: the window cannot reach it before the run is there.
  void SimulatorBackInARun(uint16_t metres) {
    const std::string spare = dir / "spare";
    StartSim({"-v", "--speed", "72"}, spare);
    {
      TCommPort port;
      port.SetPortName(spare);
      port.Open();
      SendRequest(port, StartManualRequest(metres));
      TFrameReader reader(port.Handle);
      const std::optional<TReply> reply = reader.ReadFrame(5000);
      ASSERT_TRUE(reply && reply->Cmd == RspAccepted) << "the new simulator did not start a run";
      port.Close();
    }
    linkBack.start();
    ASSERT_EQ(std::rename(spare.c_str(), LinkPath().c_str()), 0);
  }

  void ExpectShowingTheRun(const char* metres) {
    ASSERT_TRUE(WaitUntil([&] { return form->PortOpen; }, 15000)) << BoxList();
    EXPECT_FALSE(form->Reconnect->Waiting());
    ASSERT_TRUE(WaitUntil([&] { return form->Label10->isEnabled(); }))
        << "no fresh status after reopening";
    for (QLabel* value : Values()) EXPECT_TRUE(value->isEnabled());
    EXPECT_EQ(form->Label10->text(), "Sim");
    EXPECT_EQ(form->Label12->text(), QString::fromLatin1(metres) + "  (em metros)");
    EXPECT_EQ(Controls(), RunControls);
    EXPECT_EQ(form->Button2->text(), "Fechar");
    EXPECT_FALSE(form->PortaComCombo->isEnabled());
    EXPECT_EQ(form->PortaComCombo->currentText().toStdString(), LinkPath());
    // Asked at once on reopening: the new simulator heard a status request.
    EXPECT_TRUE(
        WaitUntil([&] { return sim().Stderr().find("| status request") != std::string::npos; }));
  }

  QElapsedTimer linkBack;  // since the new simulator is at the link
};

void Idle(int ms) {
  WaitUntil([] { return false; }, ms);
}

TEST_F(ReconnectTest, SimulatorBackAtTheSamePathIsReopenedAndItsRunShown) {
  StartSim({"-v"});
  OpenSim();
  WaitForFirstStatus();
  KillTheSimulator();
  SimulatorBackInARun(500);
  ExpectShowingTheRun("500");
  EXPECT_EQ(BoxCount(PortFailureText), 1) << "the return is quiet: " << BoxList();
}

// The dead simulator's link, left as it was, leads to the pseudo-terminal number that the next
// one made on this machine takes: that terminal is somebody else's, and the window leaves it
// alone.
TEST_F(ReconnectTest, StaleLinkToAReusedTerminalNumberIsNotOpened) {
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  char target[256] = {};
  ASSERT_GT(readlink(LinkPath().c_str(), target, sizeof target - 1), 0);
  KillTheSimulator();
  // Numbers go lowest first; another program on the machine may take this one before us.
  std::vector<std::unique_ptr<TPty>> strangers;
  const TPty* stranger = nullptr;
  while (stranger == nullptr && strangers.size() < 32) {
    strangers.push_back(std::make_unique<TPty>());
    if (strangers.back()->Path() == target) stranger = strangers.back().get();
  }
  if (stranger == nullptr) GTEST_SKIP() << "another program took " << target;

  WaitUntil([] { return false; }, 2500);  // two tries' worth
  EXPECT_FALSE(form->PortOpen) << "a stranger's terminal was opened";
  EXPECT_TRUE(form->Reconnect->Waiting());
  EXPECT_EQ(flock(stranger->Slave(), LOCK_EX | LOCK_NB), 0) << "the stranger's terminal is locked";
}

// The operator takes over while the window waits: the wait ends and nothing is reopened behind
// the operator's back.
struct TTakeOverCase {
  const char* Name;
  void (*TakeOver)(TFormAplicacao& form);
};
void PrintTo(const TTakeOverCase& c, std::ostream* os) { *os << c.Name; }

class TakeOverTest : public ReconnectTest, public ::testing::WithParamInterface<TTakeOverCase> {};

TEST_P(TakeOverTest, EndsTheWait) {
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  KillTheSimulator();
  GetParam().TakeOver(*form);
  EXPECT_FALSE(form->Reconnect->Waiting());
  // The dead one's link may lead to a number another test has by now, which the simulator
  // would not take over.
  std::remove(LinkPath().c_str());
  StartSim({}, LinkPath());
  WaitUntil([] { return false; }, 2500);  // two tries' worth, had the wait gone on
  EXPECT_FALSE(form->PortOpen);
}

INSTANTIATE_TEST_SUITE_P(Operator, TakeOverTest,
                         ::testing::Values(TTakeOverCase{"Typed",
                                                         [](TFormAplicacao& f) {
                                                           // A letter changes the text wherever the
                                                           // cursor is.
                                                           QKeyEvent key(QEvent::KeyPress,
                                                                         Qt::Key_X, Qt::NoModifier,
                                                                         "x");
                                                           QCoreApplication::sendEvent(
                                                               f.PortaComCombo->lineEdit(), &key);
                                                         }},
                                           TTakeOverCase{"Chosen",
                                                         [](TFormAplicacao& f) {
                                                           f.PortaComCombo->setCurrentIndex(2);
                                                           emit f.PortaComCombo->activated(2);
                                                         }},
                                           TTakeOverCase{"AbrirOnAnotherPort",
                                                         [](TFormAplicacao& f) {
                                                           f.PortaComCombo->setEditText(
                                                               "/nonexistent/port");
                                                           f.Button2->click();
                                                         }}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Another program holds the port for a while after it is back (flock, as a second Vestrel
// would): a brief hold is ridden out quietly, one that lasts is reported once, and either way
// the window reopens the port once it is free.
struct THoldCase {
  const char* Name;
  bool Lasting;  // released only once the refusal has been reported
};
void PrintTo(const THoldCase& c, std::ostream* os) { *os << c.Name; }

class HeldOnReturnTest : public ReconnectTest, public ::testing::WithParamInterface<THoldCase> {
 protected:
  int BusyReports() const { return static_cast<int>(busyAfterMs.size()); }
  std::vector<qint64> busyAfterMs;  // each refusal's report, in ms after the link came back
};

TEST_P(HeldOnReturnTest, RefusalIsQuietForAMomentThenReportedOnce) {
  StartSim({"-v"});
  OpenSim();
  WaitForFirstStatus();
  KillTheSimulator();

  answer = [&](const TBoxRequest& r) {
    if (r.InformativeText.contains(QStringLiteral("em uso por outro programa")))
      busyAfterMs.push_back(linkBack.elapsed());
    return mrOk;
  };
  const std::string spare = dir / "spare";
  StartSim({"-v"}, spare);
  const int holder = OpenRaw(portPath);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  linkBack.start();
  ASSERT_EQ(std::rename(spare.c_str(), LinkPath().c_str()), 0);

  ASSERT_TRUE(WaitUntil([&] { return form->Reconnect->ArrivalSeen(); }, 15000));
  EXPECT_EQ(BusyReports(), 0) << "the first refusal is quiet";
  if (GetParam().Lasting) {
    ASSERT_TRUE(WaitUntil([&] { return BusyReports() > 0 && recorder.Open == 0; }, 20000));
  }
  ::close(holder);

  ASSERT_TRUE(WaitUntil([&] { return form->PortOpen; }, 15000)) << BoxList();
  // One box a wait at most; a brief hold has none unless the machine is so slow that the
  // window's next try came after the port's moment was over.
  if (GetParam().Lasting) {
    EXPECT_EQ(BusyReports(), 1) << BoxList();
  }
  EXPECT_LE(BusyReports(), 1) << BoxList();
  for (const qint64 ms : busyAfterMs)
    EXPECT_GE(ms, TReconnect::QuietRefusalMs) << "reported before the port had its moment";
  EXPECT_EQ(BoxCount(PortFailureText), 1 + BusyReports()) << BoxList();
  EXPECT_EQ(Controls(), IdleControls);
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldOnReturnTest,
                         ::testing::Values(THoldCase{"Brief", false}, THoldCase{"Lasting", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Between the pull and the return the port's name leads to something that opens but is no
// serial port: wine opens a COM port whose device has gone, then refuses its line settings, and
// an adapter coming back may do the same until its driver is ready. That is the port not back
// yet, however long it lasts: no box, and the device is reopened once it is there.
TEST_F(ReconnectTest, NoSerialPortMeanwhileIsWaitedOutQuietly) {
  StartSim({"-v"});
  OpenSim();
  WaitForFirstStatus();
  KillTheSimulator();
  const std::string file = dir / "no-terminal";
  std::ofstream(file) << "";
  const std::string link = dir / "no-terminal-link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(std::rename(link.c_str(), LinkPath().c_str()), 0);
  Idle(TReconnect::QuietRefusalMs + 1500);  // refused for longer than a refusal stays quiet
  EXPECT_EQ(boxes.size(), 1u) << BoxList();
  EXPECT_TRUE(form->Reconnect->Waiting());
  EXPECT_FALSE(form->PortOpen);

  SimulatorBackInARun(500);
  ExpectShowingTheRun("500");
  EXPECT_EQ(boxes.size(), 1u) << BoxList();
}

// One busy process a core while it lives (a minute at most, should the test die first): the
// machine as loaded as it is while other builds and tests run beside the window.
class TBusyCores {
 public:
  TBusyCores() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      TProcess::TSpawn spawn;
      spawn.Argv = {"timeout", "60", "sh", "-c", "while :; do :; done"};
      Busy.push_back(std::make_unique<TProcess>(spawn));
    }
  }

 private:
  std::vector<std::unique_ptr<TProcess>> Busy;
};

// The moments of the status poll the cable is pulled out at: the device waits before it answers
// a request, and sends its answer a byte every 2 ms, 40 ms in all.
constexpr int ReplyDelayMs = 300;
struct TPullMoment {
  const char* Name;
  int AfterRequestMs;  // from the device hearing a status request to the pull
};
constexpr TPullMoment PullMoments[] = {
    {"during the reply", ReplyDelayMs + 15},
    {"between the request and its reply", ReplyDelayMs / 3},
};

// What the window showed as a box opened.
struct TAtOpening {
  bool PortOpen, Opened, Polling, ValuesEnabled;
  QString Button2;
};

class PulledMidPollTest : public ReconnectTest {
 protected:
  size_t StatusRequestsHeard() {
    const std::string trace = sim().Stderr();
    size_t n = 0;
    for (size_t at = trace.find("| status request"); at != std::string::npos;
         at = trace.find("| status request", at + 1))
      ++n;
    return n;
  }
};

// The cable pulled out at each moment a few times over, with every core busy. Each pull is one
// box, opened over a window that has already closed the port, stopped polling and greyed its
// values, and nothing that runs while the operator reads it (the timers, the port's notifier,
// the wait for the adapter) adds another. Each return is asked for its status at once and shows
// live values again, with no box.
TEST_F(PulledMidPollTest, EachPullIsOneBoxAndEachReturnIsAskedAtOnce) {
  StartSim({"-v", "--reply-delay", std::to_string(ReplyDelayMs), "--split"});
  OpenSim();
  WaitForFirstStatus();
  const TBusyCores load;
  std::vector<TAtOpening> opened;
  answer = [&](const TBoxRequest&) {
    opened.push_back({form->PortOpen, form->Port->Opened,
                      form->TimerPolling->isActive() || form->TimerPollingSerial->isActive(),
                      form->Label3->isEnabled(), form->Button2->text()});
    Idle(1500);  // read as an operator reads it: the status timer would fire in there
    return mrOk;
  };
  for (int round = 1; round <= 3; ++round) {
    for (const TPullMoment& moment : PullMoments) {
      SCOPED_TRACE(std::string("pulled ") + moment.Name + ", round " + std::to_string(round));
      const size_t heard = StatusRequestsHeard();
      ASSERT_TRUE(WaitUntil([&] { return StatusRequestsHeard() > heard; }, 5000));
      Idle(moment.AfterRequestMs);
      const size_t before = boxes.size();
      sim().PullCable();
      ASSERT_TRUE(WaitUntil([&] { return boxes.size() > before && recorder.Open == 0; }));
      Idle(300);  // room for any box that follows
      ASSERT_EQ(boxes.size(), before + 1) << BoxList();
      const TAtOpening& at = opened.back();
      EXPECT_FALSE(at.PortOpen || at.Opened) << "the box opened over an open port";
      EXPECT_FALSE(at.Polling) << "the box opened with polling still on";
      EXPECT_FALSE(at.ValuesEnabled) << "the box opened over live values";
      EXPECT_EQ(at.Button2, "Abrir");
      EXPECT_TRUE(form->Reconnect->Waiting());

      const size_t heardBefore = StatusRequestsHeard();
      ASSERT_FALSE(sim().PlugCableBack().empty());
      EXPECT_TRUE(
          WaitUntil([&] { return form->PortOpen && StatusRequestsHeard() > heardBefore; }, 7000))
          << "the device back was not asked for its status";
      // A frame cut short by the pull takes the first answer with it; the next comes a second
      // later.
      EXPECT_TRUE(WaitUntil([&] { return form->Label3->isEnabled(); }, 5000))
          << "no status shown after the return";
      EXPECT_EQ(boxes.size(), before + 1) << "a box on the return: " << BoxList();
    }
  }
}

}  // namespace
