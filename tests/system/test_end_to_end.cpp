// The whole system as an operator uses it: the window against a running vestrel-sim, through
// a manual calibration, a cancelled run, a forced configuration, the device's refusals, a line
// that mangles or slows its replies, and a device that goes away in the middle of a run.
#include <filesystem>

#include "SystemFixture.h"

namespace {

// The simulated vehicle drives fast enough for the pulse count to grow between two polls.
const std::vector<std::string> FastVehicle = {"--speed", "720"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct TLineCase {
  const char* Name;
  std::vector<std::string> Faults;  // simulator options for how replies travel
};

void PrintTo(const TLineCase& c, std::ostream* os) { *os << c.Name; }

class CalibrationTest : public SystemTest, public ::testing::WithParamInterface<TLineCase> {};

// The road of one calibration, from "Abrir" to the new figure, however the replies travel.
TEST_P(CalibrationTest, ManualRunEndsWithTheNewFigureShown) {
  StartSim(Join(FastVehicle, GetParam().Faults));
  OpenSim();
  EXPECT_EQ(Controls(), IdleControls);
  WaitForFirstStatus();
  EXPECT_EQ(form->Label3->text(), "Sim");
  EXPECT_EQ(FontColor(form->Label3), Green);
  EXPECT_EQ(form->Label4->text(), "Não");
  EXPECT_EQ(FontColor(form->Label4), Red);
  EXPECT_EQ(form->Label7->text(), "0");
  EXPECT_EQ(form->Label10->text(), "Não");

  StartRun("500");
  ASSERT_TRUE(WaitUntil([&] { return Controls() == RunControls; })) << "start not accepted";
  ASSERT_TRUE(WaitUntil([&] { return form->Label10->text() == "Sim"; }))
      << "no status showed the run";
  EXPECT_EQ(FontColor(form->Label10), Green);
  EXPECT_EQ(form->Label12->text(), "500  (em metros)");
  EXPECT_EQ(form->Label13->text(), "360  (em segundos)");  // 500 m at walking pace
  const int seen = Pulses();
  ASSERT_TRUE(WaitUntil([&] { return Pulses() > seen; })) << "the pulse count did not grow";
  const int beforeFinish = Pulses();

  Press(form->Button4);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(SuccessText) > 0; })) << BoxList();
  const TBoxSeen& box = *FindBox(SuccessText);
  EXPECT_EQ(box.Request.Type, mtInformation);
  EXPECT_EQ(box.Request.Caption, "Information");
  EXPECT_EQ(box.During, RunEndingControls);
  EXPECT_EQ(Controls(), IdleControls);

  // The next status shows the run over and the figure the device worked out from it.
  ASSERT_TRUE(WaitUntil([&] {
    return form->Label4->text() == "Sim" && form->Label10->text() == "Não";
  })) << "no status showed the sensor calibrated";
  EXPECT_EQ(FontColor(form->Label4), Green);
  EXPECT_GE(Pulses(), beforeFinish);
  EXPECT_GT(Figure(), 0);
  EXPECT_EQ(Figure(), (Pulses() * 1000 + 250) / 500) << "pulses x 1000 / 500 m, rounded";
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_EQ(boxes.size(), 1u) << BoxList();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CalibrationTest,
    ::testing::Values(TLineCase{"Clean", {}}, TLineCase{"Split", {"--split"}},
                      TLineCase{"Noise", {"--noise", "1", "--seed", "3"}},
                      TLineCase{"NoiseAndSplit", {"--noise", "0.5", "--split", "--seed", "5"}},
                      TLineCase{"SlowLine", {"--wire-speed", "--reply-delay", "300"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SystemTest, CancelledRunLeavesTheSensorUncalibrated) {
  StartSim(FastVehicle);
  OpenSim();
  WaitForFirstStatus();
  StartRun("100");
  ASSERT_TRUE(WaitUntil([&] { return form->Label10->text() == "Sim"; }));
  EXPECT_EQ(Controls(), RunControls);

  Press(form->Button5);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(CancelledText) > 0; })) << BoxList();
  const TBoxSeen& box = *FindBox(CancelledText);
  EXPECT_EQ(box.Request.Type, mtWarning);
  EXPECT_EQ(box.Request.Caption, "Warning");
  EXPECT_EQ(box.During, RunEndingControls);
  EXPECT_EQ(Controls(), IdleControls);

  ASSERT_TRUE(WaitUntil([&] { return form->Label10->text() == "Não"; }));
  EXPECT_EQ(form->Label4->text(), "Não");
  EXPECT_EQ(form->Label7->text(), "0");
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_EQ(boxes.size(), 1u) << BoxList();
}

TEST_F(SystemTest, ForcedConfigurationIsConfirmedAndShown) {
  StartSim({});
  OpenSim();
  WaitForFirstStatus();
  form->Edit2->setText("1234");
  Press(form->Button6);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(ForcedText) > 0; })) << BoxList();
  ASSERT_EQ(boxes.size(), 2u) << BoxList();
  EXPECT_EQ(boxes[0].Request.Text, ConfirmForcedText);
  EXPECT_EQ(boxes[0].Request.Type, mtInformation);
  EXPECT_EQ(boxes[0].Request.Buttons, mbOKCancel);
  EXPECT_EQ(boxes[1].Request.Type, mtInformation);

  ASSERT_TRUE(WaitUntil([&] { return form->Label7->text() == "1234"; }));
  EXPECT_EQ(form->Label4->text(), "Sim");
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_EQ(boxes.size(), 2u) << BoxList();
}

// The device says no: the error box, the window back at idle, the sensor as it was.
class RefusalTest;
struct TRefusalCase {
  const char* Name;
  std::vector<std::string> Device;
  void (*Act)(RefusalTest&);  // what the operator does with the window
  const char* Text;
};

void PrintTo(const TRefusalCase& c, std::ostream* os) { *os << c.Name; }

class RefusalTest : public SystemTest, public ::testing::WithParamInterface<TRefusalCase> {
 public:
  using SystemTest::form;
  using SystemTest::Press;
  using SystemTest::StartRun;
  TControls ControlsNow() const { return Controls(); }
};

TEST_P(RefusalTest, ShowsTheErrorAndReturnsToIdle) {
  const TRefusalCase& c = GetParam();
  StartSim(c.Device);
  OpenSim();
  WaitForFirstStatus();
  c.Act(*this);
  const QString text = QString::fromUtf8(c.Text);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(text) > 0; })) << BoxList();
  EXPECT_EQ(FindBox(text)->Request.Type, mtError);
  EXPECT_EQ(FindBox(text)->Request.Caption, "Error");
  EXPECT_EQ(Controls(), IdleControls);
  ASSERT_TRUE(WaitUntil([&] { return form->Label10->text() == "Não"; }))
      << "a refused request left a run going";
  EXPECT_EQ(form->Label4->text(), "Não");
  EXPECT_EQ(form->Label7->text(), "0");
  EXPECT_EQ(BoxCount(text), 1) << BoxList();
}

INSTANTIATE_TEST_SUITE_P(
    Device, RefusalTest,
    ::testing::Values(
        TRefusalCase{"StartWhenNotAnOdometer",
                     {"--not-odometer"},
                     [](RefusalTest& r) {
                       EXPECT_EQ(r.form->Label3->text(), "Não");
                       EXPECT_EQ(FontColor(r.form->Label3), Red);
                       r.StartRun("500");
                     },
                     "Erro ao iniciar a calibração manual, verifique se o sensor de hodometro "
                     "esta configurado."},
        TRefusalCase{"ForcedConfiguration",
                     {"--refuse-all"},
                     [](RefusalTest& r) {
                       r.form->Edit2->setText("1234");
                       r.Press(r.form->Button6);
                     },
                     "Erro ao enviar a configuração do sensor forçada."},
        TRefusalCase{"FinishWithNoPulse",
                     {"--speed", "0"},
                     [](RefusalTest& r) {
                       r.StartRun("500");
                       ASSERT_TRUE(WaitUntil([&] { return r.form->Label10->text() == "Sim"; }));
                       ASSERT_EQ(r.ControlsNow(), RunControls);
                       r.Press(r.form->Button4);
                     },
                     "Erro ao calibrar o sensor, não houve contagem de pulsos."}),
    [](const auto& info) { return std::string(info.param.Name); });

// The device goes in the middle of a run: an adapter pulled out (the simulator hangs up its
// line) or a device that dies without tidying anything (SIGKILL). One report, no cascade of
// them, the window in its closed state; and once a device is back at the same name, "Abrir"
// works again.
struct TVanishCase {
  const char* Name;
  std::vector<std::string> Device;
  bool Kill;
};

void PrintTo(const TVanishCase& c, std::ostream* os) { *os << c.Name; }

class VanishTest : public SystemTest, public ::testing::WithParamInterface<TVanishCase> {};

TEST_P(VanishTest, IsReportedOnceAndTheWindowClosesUntilTheDeviceIsBack) {
  const TVanishCase& c = GetParam();
  StartSim(Join(FastVehicle, c.Device));
  OpenSim();
  StartRun("500");
  ASSERT_TRUE(WaitUntil([&] { return form->Label10->text() == "Sim"; }))
      << "the run was not under way before the device went: " << BoxList();
  ASSERT_EQ(Controls(), RunControls);
  ASSERT_TRUE(boxes.empty()) << BoxList();
  QString pulsesWhenReported;
  answer = [&](const TBoxRequest&) {
    pulsesWhenReported = form->Label11->text();
    return mrOk;
  };

  if (c.Kill) sim().Kill();
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); })) << "the loss was never reported";
  // Both timers fire many times a second; a connection left open would report again.
  WaitUntil([] { return false; }, 2500);

  ASSERT_EQ(boxes.size(), 1u) << BoxList();
  const TBoxRequest& report = boxes[0].Request;
  EXPECT_EQ(report.Caption, "Vestrel");
  EXPECT_EQ(report.Type, mtError);
  EXPECT_EQ(report.Text, PortFailureText);
  EXPECT_TRUE(report.DetailedText.contains(QString::fromStdString(LinkPath())))
      << report.DetailedText.toStdString();
  EXPECT_TRUE(report.DetailedText.contains("The device has gone"))
      << report.DetailedText.toStdString();
  EXPECT_EQ(boxes[0].During, ClosedControls) << "the connection closes before the report";
  ExpectClosedState();
  EXPECT_EQ(form->Label10->text(), "Sim") << "the last status stays shown";
  EXPECT_EQ(form->Label11->text(), pulsesWhenReported);
  if (!c.Kill) {
    EXPECT_EQ(sim().Wait(5000), 0);
  } else {
    // A killed simulator cannot take its link away, and with tests running side by side its
    // old terminal number may already belong to another test's simulator, which the next one
    // rightly refuses to take over. The operator clears the leftover link, as after any crash.
    std::filesystem::remove(LinkPath());
  }

  StartSim({});
  OpenSim();
  EXPECT_EQ(Controls(), IdleControls);
  ASSERT_TRUE(WaitUntil([&] { return form->Label12->text() == "0  (em metros)"; }))
      << "no status from the new device";
  EXPECT_EQ(form->Label10->text(), "Não");
  EXPECT_EQ(boxes.size(), 1u) << BoxList();
}

INSTANTIATE_TEST_SUITE_P(Device, VanishTest,
                         ::testing::Values(TVanishCase{"HangsUp", {"--hangup-after", "3"}, false},
                                           TVanishCase{"Killed", {}, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
