// What the window does when a request cannot be written: a request that never went out is not
// left pending, a device found gone by a click closes the connection with one report, and
// every report says in the operator's language what failed and what to do.
#include <poll.h>
#include <unistd.h>

#include "WindowFixture.h"

namespace {

const QString Success = QStringLiteral("Sensor hodometro calibrado com sucesso.");
const QString Cancelled = QStringLiteral("Calibração do sensor cancelada pelo usuário.");
const QString Forced = QStringLiteral("Configuração forçada configurada com sucesso.");
const QString Confirm = QStringLiteral("Deseja enviar uma configuração forçada ?");
const QString PortFailure = QStringLiteral("External exception E0565354.");

struct TClickCase {
  const char* Name;
  TFormAplicacao::THandler Click;
};
void PrintTo(const TClickCase& c, std::ostream* os) { *os << c.Name; }

class ClickWriteTest : public WindowTest, public ::testing::WithParamInterface<TClickCase> {
 protected:
  int Reports() const {
    int n = 0;
    for (const TBoxSeen& b : boxes) n += b.Request.Text == PortFailure ? 1 : 0;
    return n;
  }
};

// Nobody reads the far end: the line's queue fills and the next write runs out of time. The
// device is still there; only this request did not go out.
// The kernel moves queued bytes along behind the writer's back, so the line only counts as full
// once it has stayed unwritable for a while.
void FillTheLine(TCommPort& port) {
  const uint8_t chunk[512] = {};
  for (;;) {
    while (::write(port.Handle, chunk, sizeof chunk) > 0) {
    }
    pollfd p{port.Handle, POLLOUT, 0};
    if (::poll(&p, 1, 300) == 0) return;
  }
}

// "Parar" and "Finalizar" whose write fails leave nothing pending, so the next acceptance,
// here of a forced configuration, settles only what really went out.
TEST_P(ClickWriteTest, RequestThatNeverWentOutIsNotSettledByTheNextAcceptance) {
  Open(pty);
  StopTheClock();
  FillTheLine(*form->Port);
  EXPECT_FALSE(form->Invoke(GetParam().Click));
  ASSERT_EQ(Reports(), 1);
  EXPECT_TRUE(boxes.back().Request.DetailedText.contains("could not write"));
  EXPECT_TRUE(form->PortOpen) << "a write that ran out of time keeps the connection";
  EXPECT_FALSE(form->StopPending || form->FinishPending);

  pty.ReadAvailable();  // the far end reads again
  form->Edit2->setText("1000");
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button6Click));
  DeliverAndTick(Accepted);
  EXPECT_EQ(BoxTexts().back(), Forced);
  for (const QString& text : BoxTexts()) {
    EXPECT_NE(text, Success);
    EXPECT_NE(text, Cancelled);
  }
}

INSTANTIATE_TEST_SUITE_P(PendingAfterTheWrite, ClickWriteTest,
                         ::testing::Values(TClickCase{"Parar", &TFormAplicacao::Button5Click},
                                           TClickCase{"Finalizar", &TFormAplicacao::Button4Click}),
                         [](const auto& info) { return std::string(info.param.Name); });

class LostByClickTest : public ClickWriteTest {};

// The line hangs up while no tick is looking: the click is first to meet it. It closes the
// connection as a tick would, and nothing reports it a second time.
TEST_P(LostByClickTest, ClosesTheConnectionWithOneReport) {
  Open(pty);
  StopTheClock();
  pty.Unplug();
  form->Edit1->setText("500");
  form->Edit2->setText("1000");
  EXPECT_FALSE(form->Invoke(GetParam().Click));
  ExpectClosedState();
  WaitUntil([] { return false; }, 50);  // room for any second report
  ASSERT_EQ(Reports(), 1);
  EXPECT_EQ(boxes.back().Request.InformativeText,
            QStringLiteral("Não foi possível enviar dados para %1: o dispositivo foi "
                           "desconectado ou não responde. Confira o cabo e o adaptador e abra a "
                           "porta de novo.")
                .arg(QString::fromStdString(pty.Path())));
  EXPECT_FALSE(form->StartPending || form->StopPending || form->FinishPending ||
               form->ForcedConfigPending);
  // A pseudo-terminal's number is the next one's to have: nothing comes back under it, so
  // the report promises nothing and nobody waits.
  EXPECT_FALSE(form->Reconnect->Waiting());
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, LostByClickTest,
                         ::testing::Values(TClickCase{"Iniciar", &TFormAplicacao::Button3Click},
                                           TClickCase{"Finalizar", &TFormAplicacao::Button4Click},
                                           TClickCase{"Parar", &TFormAplicacao::Button5Click},
                                           TClickCase{"Enviar", &TFormAplicacao::Button6Click}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The device is lost while the confirmation of "Enviar Configuração" is open. The loss is
// reported once, by the tick that met it; OK then finds no open port and ends quietly.
TEST_F(WindowTest, DeviceLostDuringTheForcedConfigurationConfirmationIsReportedOnce) {
  Open(pty);
  form->Edit2->setText("1000");
  UnplugWhileShowing(Confirm);
  EXPECT_TRUE(form->Invoke(&TFormAplicacao::Button6Click));
  WaitUntil([] { return false; }, 50);  // room for any second report

  EXPECT_EQ(BoxTexts(), (std::vector<QString>{Confirm, PortFailure}));
  EXPECT_FALSE(form->ForcedConfigPending);
  ExpectClosedState();
}

}  // namespace
