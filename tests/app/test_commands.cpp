// The operator's requests: what each button puts on the wire, the input it refuses, and the
// pending flag it leaves for the reply.
#include "WindowFixture.h"

namespace {

// Runs tables of button presses through the window fixture and compares each row with the frames
// read back from the pseudo-terminal, the boxes recorded and the pending flags. The open-port rows
// open the port, stop the timers, fill the two input boxes, press, and then call Sent(), which
// writes a status request of its own as an end marker. The closed-port rows press without opening
// anything and expect silence on the wire. Two further tests fix the exact bytes of a start
// request and the moment at which status requests begin.
const QString PortNotOpen = "Porta serial não está aberta.";
const QString DistanceError = "Erro na quantidade de metros percorridos (10 até 2000 metros).";
const QString ZeroPulses = "Erro na quantidade de pulsos por Km, não pode ser zero.";
const QString PulsesRange = "Erro na quantidade de pulsos por Km (1 até 65535).";
// The question's text also identifies its box: the answerer and the type and button checks compare
// against it, so it has to match the window's wording exactly.
const QString Confirm = "Deseja enviar uma configuração forçada ?";

using TFlag = bool TFormAplicacao::*;

struct TBox {
  QString Caption;
  QString Text;
};

struct TButtonCase {
  const char* Name;
  TFormAplicacao::THandler Handler;
  const char* Edit1;
  const char* Edit2;
  TModalResult ConfirmAnswer;
  // An empty list means that nothing but the marker of Sent() may reach the wire.
  std::vector<TBytes> Payloads;  // of the CmdRequest frames on the wire
  std::vector<TBox> Boxes;
  TFlag Flag;  // set afterwards; nullptr: none is
};

// Copies Confirm during static initialisation, which runs in order of definition within a file, so
// it has to stay below that constant.
const TBox ConfirmBox{"Information", Confirm};
TBox ErrorBox(const QString& text) { return {"Error", text}; }
// A failed conversion arrives under the caption "Vestrel", as the framework tests expect from
// RunGuarded, while the range refusals arrive under "Error".
TBox ConversionBox(const char* text) {
  return {"Vestrel", QStringLiteral("'%1' is not a valid integer value.").arg(text)};
}

constexpr auto Iniciar = &TFormAplicacao::Button3Click;
constexpr auto Finalizar = &TFormAplicacao::Button4Click;
constexpr auto Parar = &TFormAplicacao::Button5Click;
constexpr auto Enviar = &TFormAplicacao::Button6Click;

void PrintTo(const TButtonCase& c, std::ostream* os) { *os << c.Name; }

// WindowTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ButtonTest : public WindowTest, public ::testing::WithParamInterface<TButtonCase> {};

TEST_P(ButtonTest, SendsItsRequestOrRefusesItsInput) {
  const TButtonCase& c = GetParam();
  Open(pty);
  // Sent() takes a trailing status request for its end marker. A running timer could write one
  // too, which would end the read early or show up as an extra frame.
  StopTheClock();
  form->Edit1->setText(QString::fromUtf8(c.Edit1));
  form->Edit2->setText(QString::fromUtf8(c.Edit2));
  // The row's answer goes to the confirmation alone; an error box that follows in the same press
  // is closed with OK.
  whileOpen = [&](const TBoxRequest& r) { return r.Text == Confirm ? c.ConfirmAnswer : mrOk; };

  form->Invoke(c.Handler);

  std::vector<TWireFrame> expected;
  for (const TBytes& p : c.Payloads) expected.push_back({CmdRequest, p});
  // The marker is written after the press and read back, so an empty result means the button sent
  // nothing, not that the read came too soon.
  EXPECT_EQ(Sent(), expected);
  // Fatal on purpose: the loop below indexes both lists with the same i.
  ASSERT_EQ(boxes.size(), c.Boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].Request.Caption, c.Boxes[i].Caption) << i;
    EXPECT_EQ(boxes[i].Request.Text, c.Boxes[i].Text) << i;
    EXPECT_EQ(boxes[i].Request.Type, c.Boxes[i].Text == Confirm ? mtInformation : mtError);
    EXPECT_EQ(boxes[i].Request.Buttons, c.Boxes[i].Text == Confirm ? mbOKCancel : mbOK);
  }
  // Exactly the named flag may be set. With a null Flag the comparison is false for all four
  // members, so all four must be clear.
  for (TFlag f : {&TFormAplicacao::StartPending, &TFormAplicacao::StopPending,
                  &TFormAplicacao::FinishPending, &TFormAplicacao::ForcedConfigPending})
    EXPECT_EQ(form.get()->*f, f == c.Flag);
  EXPECT_EQ(Controls(), IdleControls) << "the buttons change no control";
}

// Each payload starts with the command byte, and a number follows as two bytes, high byte first:
// 2000 is 0x07D0, sent as 07 D0. The start rows take both accepted ends, 10 and 2000, and their
// refused neighbours 9 and 2001. Finish and Stop succeed with "abc" in both boxes, so they read
// neither. The cancelled rows show that the pulses are read only after the confirmation: "abc"
// raises no conversion box there.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonTest,
    ::testing::Values(
        TButtonCase{"Start20",
                    Iniciar,
                    "20",
                    "0",
                    mrOk,
                    {{1, 0x00, 0x14}},
                    {},
                    &TFormAplicacao::StartPending},
        TButtonCase{"Start10",
                    Iniciar,
                    "10",
                    "0",
                    mrOk,
                    {{1, 0x00, 0x0A}},
                    {},
                    &TFormAplicacao::StartPending},
        TButtonCase{"Start2000",
                    Iniciar,
                    "2000",
                    "0",
                    mrOk,
                    {{1, 0x07, 0xD0}},
                    {},
                    &TFormAplicacao::StartPending},
        TButtonCase{"StartHex",
                    Iniciar,
                    "  $1F4",
                    "0",
                    mrOk,
                    {{1, 0x01, 0xF4}},
                    {},
                    &TFormAplicacao::StartPending},
        TButtonCase{"Start9", Iniciar, "9", "0", mrOk, {}, {ErrorBox(DistanceError)}, nullptr},
        TButtonCase{
            "Start2001", Iniciar, "2001", "0", mrOk, {}, {ErrorBox(DistanceError)}, nullptr},
        TButtonCase{
            "StartNegative", Iniciar, "-20", "0", mrOk, {}, {ErrorBox(DistanceError)}, nullptr},
        // 65556 would read as 20 if cut to two bytes
        TButtonCase{
            "StartAbove65535", Iniciar, "65556", "0", mrOk, {}, {ErrorBox(DistanceError)}, nullptr},
        TButtonCase{"StartEmpty", Iniciar, "", "0", mrOk, {}, {ConversionBox("")}, nullptr},
        TButtonCase{
            "StartNotANumber", Iniciar, "20m", "0", mrOk, {}, {ConversionBox("20m")}, nullptr},
        TButtonCase{
            "Finish", Finalizar, "abc", "abc", mrOk, {{2}}, {}, &TFormAplicacao::FinishPending},
        TButtonCase{"Stop", Parar, "abc", "abc", mrOk, {{3}}, {}, &TFormAplicacao::StopPending},
        TButtonCase{"Forced1000",
                    Enviar,
                    "20",
                    "1000",
                    mrOk,
                    {{5, 0x03, 0xE8}},
                    {ConfirmBox},
                    &TFormAplicacao::ForcedConfigPending},
        TButtonCase{"Forced65535",
                    Enviar,
                    "20",
                    "65535",
                    mrOk,
                    {{5, 0xFF, 0xFF}},
                    {ConfirmBox},
                    &TFormAplicacao::ForcedConfigPending},
        TButtonCase{
            "ForcedZero", Enviar, "20", "0", mrOk, {}, {ConfirmBox, ErrorBox(ZeroPulses)}, nullptr},
        TButtonCase{"ForcedZeroCancelled", Enviar, "20", "0", mrCancel, {}, {ConfirmBox}, nullptr},
        TButtonCase{
            "ForcedCancelDoesNotRead", Enviar, "20", "abc", mrCancel, {}, {ConfirmBox}, nullptr},
        TButtonCase{"ForcedNotANumber",
                    Enviar,
                    "20",
                    "abc",
                    mrOk,
                    {},
                    {ConfirmBox, ConversionBox("abc")},
                    nullptr},
        // two bytes on the wire: 65536 would go out as 0, -1 as 65535
        TButtonCase{"Forced65536",
                    Enviar,
                    "20",
                    "65536",
                    mrOk,
                    {},
                    {ConfirmBox, ErrorBox(PulsesRange)},
                    nullptr},
        TButtonCase{"ForcedNegative",
                    Enviar,
                    "20",
                    "-1",
                    mrOk,
                    {},
                    {ConfirmBox, ErrorBox(PulsesRange)},
                    nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, StartRequestsGoOutByteForByte) {
  Open(pty);
  StopTheClock();
  // Between the two frames only the distance bytes change, 00 14 for 20 and 01 F4 for 500,
  // together with the two bytes before the closing EC.
  for (const auto& [metres, frame] :
       {std::pair{"20", TBytes{0xCE, 0x07, 0xF4, 0x01, 0x00, 0x14, 0x57, 0xED, 0xEC}},
        std::pair{"500", TBytes{0xCE, 0x07, 0xF4, 0x01, 0x01, 0xF4, 0x99, 0xF2, 0xEC}}}) {
    form->Edit1->setText(metres);
    ASSERT_TRUE(form->Invoke(Iniciar));
    TBytes wire;
    // A frame may arrive in pieces, so the bytes are gathered until there are enough; the
    // comparison of the whole buffer then also catches surplus bytes already read.
    ASSERT_TRUE(WaitUntil([&] {
      const TBytes more = pty.ReadAvailable();
      wire.insert(wire.end(), more.begin(), more.end());
      return wire.size() >= frame.size();
    }));
    EXPECT_EQ(wire, frame);
  }
  // Pressed twice before any answer: two requests, one flag.
  EXPECT_TRUE(form->StartPending);
}

struct TClosedCase {
  const char* Name;
  TFormAplicacao::THandler Handler;
  // Empty when the press is ignored without a box.
  std::vector<QString> Boxes;
};

void PrintTo(const TClosedCase& c, std::ostream* os) { *os << c.Name; }

class ClosedPortTest : public WindowTest, public ::testing::WithParamInterface<TClosedCase> {};

TEST_P(ClosedPortTest, RefusesOrIgnoresWithoutTouchingThePort) {
  const TClosedCase& c = GetParam();
  // Neither text converts, so a handler that read its input before checking the port would show a
  // conversion box instead of the expected result.
  form->Edit1->setText("not a number");
  form->Edit2->setText("not a number");
  EXPECT_TRUE(form->Invoke(c.Handler));
  EXPECT_EQ(BoxTexts(), c.Boxes);
  for (const TBoxSeen& b : boxes) EXPECT_EQ(b.Request.Caption, "Error");
  EXPECT_FALSE(form->StartPending || form->StopPending || form->FinishPending ||
               form->ForcedConfigPending);
  EXPECT_TRUE(pty.ReadAvailable().empty());
}

// Enviar shows the refusal alone, so the port check also comes before its confirmation question.
INSTANTIATE_TEST_SUITE_P(Buttons, ClosedPortTest,
                         ::testing::Values(TClosedCase{"Iniciar", Iniciar, {PortNotOpen}},
                                           TClosedCase{"Enviar", Enviar, {PortNotOpen}},
                                           TClosedCase{"Finalizar", Finalizar, {}},
                                           TClosedCase{"Parar", Parar, {}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, StatusRequestIsSentOnlyWhileThePortIsOpen) {
  // Closed: nothing, no box.
  EXPECT_TRUE(form->Invoke(&TFormAplicacao::TimerPollingTimer, TFormAplicacao::TOrigin::Tick));
  EXPECT_TRUE(boxes.empty());
  Open(pty);
  StopTheClock();
  // Sets the baseline: the tick on the closed port left nothing behind to be sent on opening.
  EXPECT_EQ(Sent(), std::vector<TWireFrame>{});
  // This tick writes one status request and Sent() writes a second as its marker; the marker is
  // dropped, which leaves the single {4}.
  ASSERT_TRUE(form->Invoke(&TFormAplicacao::TimerPollingTimer, TFormAplicacao::TOrigin::Tick));
  EXPECT_EQ(Sent(), (std::vector<TWireFrame>{{CmdRequest, {4}}}));
}

}  // namespace
