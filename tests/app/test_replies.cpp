// What the device's replies do: the status display, and the outcome of pending requests with
// their control changes and boxes, including ticks that run while a box is open.
#include "WindowFixture.h"

namespace {

const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);

QColor ColourOf(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// ---- Status display ------------------------------------------------------------------------

struct TStatusCase {
  const char* Name;
  TBytes Reply;
  std::vector<QString> Texts;   // Label3, 4, 7, 10, 11, 12, 13; empty: nothing shown
  std::vector<QColor> Colours;  // Label3, 4, 10
  TControls After;              // from the idle state
};

TBytes StatusPayload(std::initializer_list<uint8_t> bytes) { return Frame(RspStatus, bytes); }

const TBytes Example = {4, 0, 0, 1, 0, 0x03, 0xE8, 1, 0, 0x0A, 0, 0x14, 0, 0x3C};
TBytes With(TBytes bytes, std::initializer_list<uint8_t> tail) {
  bytes.insert(bytes.end(), tail);
  return bytes;
}

void PrintTo(const TStatusCase& c, std::ostream* os) { *os << c.Name; }

class StatusTest : public WindowTest, public ::testing::WithParamInterface<TStatusCase> {};

TEST_P(StatusTest, ShowsTheRecordOrIgnoresIt) {
  const TStatusCase& c = GetParam();
  Open(pty);
  StopTheClock();
  DeliverAndTick(c.Reply);
  const std::vector<QLabel*> values = {form->Label3,  form->Label4,  form->Label7, form->Label10,
                                       form->Label11, form->Label12, form->Label13};
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(values[i]->text(), c.Texts.empty() ? QString() : c.Texts[i]) << i;
  if (!c.Colours.empty()) {
    EXPECT_EQ(ColourOf(form->Label3), c.Colours[0]);
    EXPECT_EQ(ColourOf(form->Label4), c.Colours[1]);
    EXPECT_EQ(ColourOf(form->Label10), c.Colours[2]);
  }
  EXPECT_EQ(Controls(), c.After);
  EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Records, StatusTest,
    ::testing::
        Values(TStatusCase{"RunInProgress",
                           Frame(RspStatus, Example),
                           {"Sim", "Não", "1000", "Sim", "10", "20  (em metros)",
                            "60  (em segundos)"},
                           {Green, Red, Green},
                           RunControls},
               // only 1 means yes
               TStatusCase{
                   "OnlyOneMeansYes",
                   StatusPayload({4, 9, 9, 2, 1, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}),
                   {"Não", "Sim", "65535", "Não", "65535", "0  (em metros)",
                    "65535  (em segundos)"},
                   {Red, Green, Red},
                   IdleControls},
               TStatusCase{
                   "LongerRecordShown",
                   Frame(RspStatus, With(Example, {1, 1, 1})),
                   {"Sim", "Não", "1000", "Sim", "10", "20  (em metros)", "60  (em segundos)"},
                   {Green, Red, Green},
                   RunControls},
               TStatusCase{"ShortRecordIgnored",
                           Frame(RspStatus, TBytes(Example.begin(), Example.end() - 1)),
                           {},
                           {},
                           IdleControls},
               TStatusCase{"OtherFirstByteIgnored",
                           StatusPayload({5, 0, 0, 1, 0, 3, 0xE8, 1, 0, 10, 0, 20, 0, 60}),
                           {},
                           {},
                           IdleControls},
               TStatusCase{"EmptyPayloadIgnored", Frame(RspStatus), {}, {}, IdleControls},
               TStatusCase{
                   "BadChecksumIgnored",
                   [] {
                     TBytes f = Frame(RspStatus, Example);
                     f[5] ^= 0x01;
                     return f;
                   }(),
                   {},
                   {},
                   IdleControls}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, StatusOutsideARunDoesNotEndTheRun) {
  Open(pty);
  StopTheClock();
  DeliverAndTick(StatusRecord(1, 1, 1000, 1, 5, 20, 60));
  ASSERT_EQ(Controls(), RunControls);
  DeliverAndTick(StatusRecord(1, 1, 1000, 0, 5, 20, 60));
  EXPECT_EQ(form->Label10->text(), "Não");
  EXPECT_EQ(ColourOf(form->Label10), Red);
  EXPECT_EQ(Controls(), RunControls);
}

// ---- Outcomes ------------------------------------------------------------------------------

struct TExpectedBox {
  TMsgDlgType Type;
  QString Text;
  TControls During;
};

struct TOutcomeCase {
  const char* Name;
  bool StartInRun;  // the window is in a run before the reply (else idle)
  std::vector<TFormAplicacao::THandler> Requests;
  TBytes Reply;
  std::vector<TExpectedBox> Boxes;
  TControls After;
  bool FlagsLeft;  // the reply settles nothing
};

const QString Cancelled = "Calibração do sensor cancelada pelo usuário.";
const QString Calibrated = "Sensor hodometro calibrado com sucesso.";
const QString ForcedDone = "Configuração forçada configurada com sucesso.";
const QString StartRefused =
    "Erro ao iniciar a calibração manual, verifique se o sensor de hodometro esta configurado.";
const QString StopRefused = "Erro ao enviar o comando de parar.";
const QString FinishRefused = "Erro ao calibrar o sensor, não houve contagem de pulsos.";
const QString ForcedRefused = "Erro ao enviar a configuração do sensor forçada.";

constexpr auto Iniciar = &TFormAplicacao::Button3Click;
constexpr auto Finalizar = &TFormAplicacao::Button4Click;
constexpr auto Parar = &TFormAplicacao::Button5Click;
constexpr auto Enviar = &TFormAplicacao::Button6Click;

void PrintTo(const TOutcomeCase& c, std::ostream* os) { *os << c.Name; }

class OutcomeTest : public WindowTest, public ::testing::WithParamInterface<TOutcomeCase> {};

TEST_P(OutcomeTest, SettlesThePendingRequests) {
  const TOutcomeCase& c = GetParam();
  Open(pty);
  StopTheClock();
  if (c.StartInRun) DeliverAndTick(StatusRecord(1, 0, 1000, 1, 0, 20, 60));
  form->Edit2->setText("1000");
  for (auto request : c.Requests) ASSERT_TRUE(form->Invoke(request));
  boxes.clear();  // the confirmation of "Enviar Configuração"
  const TControls before = Controls();
  ASSERT_EQ(before, c.StartInRun ? RunControls : IdleControls);

  DeliverAndTick(c.Reply);

  ASSERT_EQ(boxes.size(), c.Boxes.size()) << ::testing::PrintToString(BoxTexts().size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].Request.Text, c.Boxes[i].Text) << i;
    EXPECT_EQ(boxes[i].Request.Type, c.Boxes[i].Type) << i;
    EXPECT_EQ(boxes[i].Request.Buttons, mbOK) << i;
    EXPECT_EQ(boxes[i].During, c.Boxes[i].During) << i;
  }
  EXPECT_EQ(Controls(), c.After);
  const bool anyLeft =
      form->StartPending || form->StopPending || form->FinishPending || form->ForcedConfigPending;
  EXPECT_EQ(anyLeft, c.FlagsLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, OutcomeTest,
    ::testing::Values(
        TOutcomeCase{"StartAccepted", false, {Iniciar}, Accepted, {}, RunControls, false},
        TOutcomeCase{"StopAccepted",
                     true,
                     {Parar},
                     Accepted,
                     {{mtWarning, Cancelled, RunEndingControls}},
                     IdleControls,
                     false},
        TOutcomeCase{"FinishAccepted",
                     true,
                     {Finalizar},
                     Accepted,
                     {{mtInformation, Calibrated, RunEndingControls}},
                     IdleControls,
                     false},
        TOutcomeCase{"ForcedAccepted",
                     true,
                     {Enviar},
                     Accepted,
                     {{mtInformation, ForcedDone, RunControls}},
                     RunControls,
                     false},
        TOutcomeCase{"StartRefused",
                     true,
                     {Iniciar},
                     Refused,
                     {{mtError, StartRefused, RunEndingControls}},
                     IdleControls,
                     false},
        TOutcomeCase{"StopRefused",
                     true,
                     {Parar},
                     Refused,
                     {{mtError, StopRefused, RunEndingControls}},
                     IdleControls,
                     false},
        TOutcomeCase{"FinishRefused",
                     true,
                     {Finalizar},
                     Refused,
                     {{mtError, FinishRefused, RunEndingControls}},
                     IdleControls,
                     false},
        TOutcomeCase{"ForcedRefused",
                     true,
                     {Enviar},
                     Refused,
                     {{mtError, ForcedRefused, RunControls}},
                     RunControls,
                     false},
        TOutcomeCase{"AcceptedWithNothingPending", true, {}, Accepted, {}, RunControls, false},
        TOutcomeCase{"RefusedWithNothingPending", false, {}, Refused, {}, IdleControls, false},
        // one reply settles every pending request, in the order start, stop, finish, forced
        TOutcomeCase{
            "StopAndFinishAccepted",
            true,
            {Finalizar, Parar},
            Accepted,
            {{mtWarning, Cancelled, RunEndingControls}, {mtInformation, Calibrated, IdleControls}},
            IdleControls,
            false},
        TOutcomeCase{"AllFourRefused",
                     true,
                     {Enviar, Finalizar, Parar, Iniciar},
                     Refused,
                     {{mtError, StartRefused, RunEndingControls},
                      {mtError, StopRefused, IdleControls},
                      {mtError, FinishRefused, IdleControls},
                      {mtError, ForcedRefused, IdleControls}},
                     IdleControls,
                     false},
        TOutcomeCase{"BadChecksumSettlesNothing",
                     true,
                     {Finalizar},
                     TBytes{0xCE, 0x04, 0x86, 0x3D, 0x8B, 0xEC},
                     {},
                     RunControls,
                     true},
        TOutcomeCase{
            "OtherReplySettlesNothing", true, {Finalizar}, Frame(0x77), {}, RunControls, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A request left unanswered when the port closes is settled by the first answer after it is
// opened again, together with any request made since; a frame cut off by the closing goes on
// with the bytes read after reopening.
TEST_F(WindowTest, PendingRequestsAndAPartFrameSurviveClosingAndReopening) {
  Open(pty);
  StopTheClock();
  ASSERT_TRUE(form->Invoke(Iniciar));
  DeliverAndTick(TBytes(Accepted.begin(), Accepted.begin() + 3));
  EXPECT_EQ(form->Receiver.RxIndex, 3);
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));  // Fechar
  EXPECT_TRUE(form->StartPending);

  Open(pty);
  StopTheClock();
  EXPECT_EQ(Controls(), IdleControls);
  ASSERT_TRUE(form->Invoke(Finalizar));
  DeliverAndTick(TBytes(Accepted.begin() + 3, Accepted.end()));

  // Start then finish: the run begins and ends with the one acceptance.
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Calibrated});
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_FALSE(form->StartPending || form->FinishPending);
}

// ---- Ticks inside a box --------------------------------------------------------------------

// With the real timers running: while the cancellation box is open the serial poll goes on,
// refreshes the status, and settles the finish request that is still pending, but never the
// stop request whose box is showing.
TEST_F(WindowTest, TicksKeepRunningWhileAReplyBoxIsOpen) {
  Open(pty);
  ASSERT_TRUE(form->Invoke(Finalizar));
  ASSERT_TRUE(form->Invoke(Parar));
  bool refreshedWhileOpen = false;
  whileOpen = [&](const TBoxRequest& r) {
    if (r.Text == Cancelled) {
      pty.Write(Accepted);
      pty.Write(StatusRecord(1, 1, 1234, 0, 4321, 20, 60));
      refreshedWhileOpen = WaitUntil(
          [&] { return form->Label11->text() == "4321" && boxes.size() >= 2 && openBoxes == 1; });
    }
    return mrOk;
  };
  pty.Write(Accepted);
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty() && openBoxes == 0; }));

  EXPECT_TRUE(refreshedWhileOpen);
  EXPECT_EQ(BoxTexts(), (std::vector<QString>{Cancelled, Calibrated}));
  EXPECT_EQ(form->Label7->text(), "1234");
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_FALSE(form->StopPending || form->FinishPending);
}

// A box opened by one reply does not hold up a later one of the same kind: the nested tick
// finds the flag already cleared, so the request is settled exactly once.
TEST_F(WindowTest, NestedAcceptanceCannotSettleTheSameRequestTwice) {
  Open(pty);
  ASSERT_TRUE(form->Invoke(Finalizar));
  whileOpen = [&](const TBoxRequest&) {
    pty.Write(Accepted);
    pty.Write(StatusRecord(1, 1, 1000, 0, 77, 20, 60));
    WaitUntil([&] { return form->Label11->text() == "77"; });
    return mrOk;
  };
  pty.Write(Accepted);
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty() && openBoxes == 0; }));
  EXPECT_EQ(form->Label11->text(), "77");
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Calibrated});
}

// The device is lost while the cancellation box is open. The acceptance behind that box also
// answered the finish: it is settled now, with the window left closed, and is not waiting to
// be settled by the acceptance of an unrelated start after the port is opened again.
TEST_F(WindowTest, DeviceLostInsideABoxStillSettlesTheRestOfTheAnswer) {
  const QString lost = "External exception E0565354.";
  Open(pty);
  ASSERT_TRUE(form->Invoke(Finalizar));
  ASSERT_TRUE(form->Invoke(Parar));
  UnplugWhileShowing(Cancelled);
  pty.Write(Accepted);
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty() && openBoxes == 0; }));

  EXPECT_EQ(BoxTexts(), (std::vector<QString>{Cancelled, lost, Calibrated}));
  EXPECT_EQ(boxes.back().During, ClosedControls);
  ExpectClosedState();
  EXPECT_FALSE(form->StopPending || form->FinishPending);

  TPty replacement;
  form->PortaComCombo->setCurrentText(QString::fromStdString(replacement.Path()));
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
  StopTheClock();
  ASSERT_TRUE(form->Invoke(Iniciar));
  replacement.Write(Accepted);
  ASSERT_TRUE(WaitUntil([&] { return replacement.WaitingForPort() >= Accepted.size(); }));
  form->Invoke(&TFormAplicacao::TimerPollingSerialTimer, TFormAplicacao::TOrigin::Tick);
  EXPECT_EQ(boxes.size(), 3u) << BoxTexts().back().toStdString();
  EXPECT_EQ(Controls(), RunControls);
}

}  // namespace
