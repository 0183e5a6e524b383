// The vehicle question "Iniciar" and "Enviar Configuração" ask first when the workshop's
// settings turn it on, answered from the keyboard as a barcode reader types; off, the handlers
// put on the wire and on screen exactly what they always did. And both vehicle dialogs' keys.
#include <string>

#include "SettingsWindowFixture.h"
#include "VehicleQuestionWatch.h"

namespace {

const QString Confirm = QStringLiteral("Deseja enviar uma configuração forçada ?");
const char* const AskingWorkshop = R"([workshop]
name = "Oficina Boa Estrada"

[station]
operator = "Ana Souza"
ask_vehicle = true
)";

// ---- off ------------------------------------------------------------------------------------

struct TOffCase {
  const char* Name;
  const char* Toml;
};
void PrintTo(const TOffCase& c, std::ostream* os) { *os << c.Name; }

class AskVehicleOffTest : public SettingsWindowTest,
                          public ::testing::WithParamInterface<TOffCase> {};

// Nothing is asked: the frames and the boxes are the ones the handlers always gave.
TEST_P(AskVehicleOffTest, TheHandlersAreAsBefore) {
  Remake(GetParam().Toml);
  OpenWithEdits();
  TQuestionWatch watch;

  ASSERT_TRUE(form->Invoke(Iniciar));
  EXPECT_EQ(Sent(), std::vector<TWireFrame>{Start20});
  EXPECT_TRUE(boxes.empty()) << "a start opens no box";

  ASSERT_TRUE(form->Invoke(Enviar));
  EXPECT_EQ(Sent(), std::vector<TWireFrame>{Force700});
  EXPECT_EQ(BoxTexts(), std::vector<QString>{Confirm});
  EXPECT_EQ(watch.Shown, 0) << "a question was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AskVehicleOffTest,
    ::testing::Values(TOffCase{"EmptyFile", ""},
                      TOffCase{"SaysFalse", "[station]\nask_vehicle = false\n"},
                      TOffCase{"WorkshopWithoutTheKey",
                               "[workshop]\nname = \"Oficina\"\n[station]\noperator = \"Ana\"\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- on -------------------------------------------------------------------------------------

struct TRequestCase {
  const char* Name;
  TFormAplicacao::THandler Press;
  const char* Lead;
  std::vector<QString> Boxes;  // after the question
  TWireFrame Frame;
};
void PrintTo(const TRequestCase& c, std::ostream* os) { *os << c.Name; }

const TRequestCase StartCase{
    "Iniciar", Iniciar, "Informe o veículo antes de iniciar a calibração.", {}, Start20};
const TRequestCase ForceCase{"Enviar",
                             Enviar,
                             "Informe o veículo antes de enviar a configuração forçada.",
                             {Confirm},
                             Force700};

class AskVehicleTest : public SettingsWindowTest,
                       public ::testing::WithParamInterface<TRequestCase> {
 protected:
  void SetUp() override {
    SettingsWindowTest::SetUp();
    Remake(AskingWorkshop);
    OpenWithEdits();
  }
};

// Asked before anything else, with the operator from the settings; the code a reader types and
// its Enter send the request as it always went.
TEST_P(AskVehicleTest, EnterConfirmsTheScannedVehicle) {
  const TRequestCase& c = GetParam();
  TQuestionWatch watch([&](TVehicleQuestion& q) {
    EXPECT_TRUE(boxes.empty()) << "a box came before the question";
    EXPECT_EQ(q.windowTitle(), QStringLiteral("Identificar veículo"));
    EXPECT_EQ(q.Lead->text(), QString::fromUtf8(c.Lead));
    EXPECT_EQ(q.Operator->text(), QStringLiteral("Ana Souza"));
    EXPECT_EQ(q.focusWidget(), q.Vehicle->Box) << "the vehicle box is the one typed into";
    Scan(q, QStringLiteral("abc1234"));
  });
  ASSERT_TRUE(form->Invoke(c.Press));
  EXPECT_EQ(watch.Shown, 1);
  EXPECT_EQ(Sent(), std::vector<TWireFrame>{c.Frame});
  EXPECT_EQ(BoxTexts(), c.Boxes);
}

// Escape, or "Cancelar": nothing on the wire, no box, nothing waiting for an answer.
TEST_P(AskVehicleTest, CancelSendsNothing) {
  const TRequestCase& c = GetParam();
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "Escape" : "Cancelar");
    TQuestionWatch watch([byKey](TVehicleQuestion& q) {
      TypeKeys(q, QStringLiteral("ABC1234"));
      if (byKey)
        PressKey(q, Qt::Key_Escape);
      else
        q.CancelButton->click();
    });
    ASSERT_TRUE(form->Invoke(c.Press));
    EXPECT_EQ(watch.Shown, 1);
    EXPECT_EQ(Sent(), std::vector<TWireFrame>{});
    EXPECT_TRUE(boxes.empty()) << boxes.size() << " boxes";
    EXPECT_TRUE(NothingPending());
    EXPECT_EQ(Controls(), IdleControls);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, AskVehicleTest, ::testing::Values(StartCase, ForceCase),
                         [](const auto& info) { return std::string(info.param.Name); });

// A vehicle that cannot be kept keeps the question open, saying why under the box; its text is
// left selected, so that the next code read replaces it. Free text is said as it is typed and
// taken.
TEST_F(SettingsWindowTest, ARefusedVehicleKeepsTheQuestionOpen) {
  Remake(AskingWorkshop);
  OpenWithEdits();
  std::vector<QString> notes;
  TQuestionWatch watch([&](TVehicleQuestion& q) {
    PressKey(q, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(q.isVisible());
    notes.push_back(q.Vehicle->Note->text());
    Scan(q, QString(41, QLatin1Char('X')));
    EXPECT_TRUE(q.isVisible());
    notes.push_back(q.Vehicle->Note->text());
    EXPECT_EQ(q.Vehicle->Box->selectedText(), QString(41, QLatin1Char('X')));
    TypeKeys(q, QStringLiteral("FROTA 12"));
    notes.push_back(q.Vehicle->Note->text());
    PressKey(q, Qt::Key_Return, QStringLiteral("\r"));
  });
  ASSERT_TRUE(form->Invoke(Iniciar));
  EXPECT_EQ(notes, (std::vector<QString>{
                       QStringLiteral("A identificação do veículo está vazia."),
                       QStringLiteral("A identificação do veículo tem 41 caracteres; o máximo "
                                      "é 40."),
                       QStringLiteral("A identificação FROTA 12 não é uma placa (ABC-1234, "
                                      "ABC1D23) nem um chassi (VIN): será guardada como texto."),
                   }));
  EXPECT_EQ(Sent(), std::vector<TWireFrame>{Start20});
  EXPECT_TRUE(boxes.empty());
}

// The device lost while the question is open: the tick that met it reported it, and the answer
// then sends nothing and says nothing more (no "Porta serial não está aberta.").
TEST_F(SettingsWindowTest, ADeviceLostWhileAskingIsReportedOnce) {
  Remake(AskingWorkshop);
  Open(pty);
  TQuestionWatch watch([&](TVehicleQuestion& q) {
    pty.Unplug();
    EXPECT_TRUE(WaitUntil([&] { return !form->PortOpen && !boxes.empty(); }, 5000));
    Scan(q, QStringLiteral("ABC1234"));
  });
  form->Invoke(Iniciar);
  WaitUntil([] { return false; }, 50);  // room for any second report
  EXPECT_EQ(BoxTexts(), std::vector<QString>{ExternalExceptionText()});
  EXPECT_TRUE(NothingPending());
  ExpectClosedState();
}

// ---- the keyboard ---------------------------------------------------------------------------

std::vector<QWidget*> TabStops(QDialog& dialog, int presses) {
  dialog.show();
  dialog.activateWindow();
  EXPECT_TRUE(WaitUntil([&] { return dialog.isActiveWindow(); }));
  std::vector<QWidget*> stops{dialog.focusWidget()};
  for (int i = 0; i < presses; ++i) {
    PressKey(dialog, Qt::Key_Tab);
    stops.push_back(dialog.focusWidget());
  }
  return stops;
}

// Each dialog opens in its vehicle box; Tab goes down the boxes as they are read, then to the
// buttons, and round again.
TEST(VehicleDialogsTest, TabGoesDownTheBoxesThenToTheButtons) {
  QWidget window;
  window.show();
  TVehicleQuestion question(&window, TRequestKind::Start, QStringLiteral("Ana"));
  EXPECT_EQ(TabStops(question, 4),
            (std::vector<QWidget*>{question.Vehicle->Box, question.Operator, question.OkButton,
                                   question.CancelButton, question.Vehicle->Box}));
  question.reject();

  TCalibrationRecord record;
  record.Id = 4;
  TAmendDialog amend(&window, record, [](const TAmendment&) { return TRecordResult{}; });
  EXPECT_EQ(TabStops(amend, 6),
            (std::vector<QWidget*>{amend.Vehicle->Box, amend.Operator, amend.Note, amend.Reason,
                                   amend.SaveButton, amend.CancelButton, amend.Vehicle->Box}));
  amend.reject();
}

}  // namespace
