// "Sair", "Fechar" and closing the window while the device is in a run: the operator is asked
// first. OK cancels the run on the device and then leaves as the button would; Cancel keeps
// everything as it was.
#include "WindowFixture.h"

namespace {

const QString QuitQuestion =
    QStringLiteral("Há uma calibração manual em andamento. Deseja cancelá-la e sair?");
const QString CloseQuestion =
    QStringLiteral("Há uma calibração manual em andamento. Deseja cancelá-la e fechar a porta?");
const TWireFrame CancelRequest{0xF4, {0x03}};

enum class TWayOut { Sair, Fechar, CloseWindow };

struct TLeaveCase {
  const char* Name;
  TWayOut Way;
  TModalResult Answer;
};
void PrintTo(const TLeaveCase& c, std::ostream* os) { *os << c.Name; }

class LeaveRunTest : public WindowTest, public ::testing::WithParamInterface<TLeaveCase> {
 protected:
  // True when the way out went through (the window closed, "Sair" ran to its end).
  bool TakeTheWayOut() {
    switch (GetParam().Way) {
      case TWayOut::Sair:
        return form->Invoke(&TFormAplicacao::Button1Click);
      case TWayOut::Fechar:
        return form->Invoke(&TFormAplicacao::Button2Click);
      case TWayOut::CloseWindow:
        return form->close();
    }
    return false;
  }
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
  EXPECT_FALSE(form->StopPending) << "the cancel's answer is not waited for";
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

}  // namespace
