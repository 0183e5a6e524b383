// The workshop's settings in the window: read once at start-up, and a file that cannot be used
// told in one box, after which the window works without it.
#include <string>

#include "SettingsWindowFixture.h"
#include "VehicleQuestionWatch.h"

namespace {

const QString SettingsLead =
    QStringLiteral("As configurações da oficina não puderam ser lidas; a janela segue sem elas.");

// ---- a broken file --------------------------------------------------------------------------

struct TBrokenCase {
  const char* Name;
  const char* Toml;  // null: VESTREL_CONFIG names a file that is not there
  const char* Where;
  const char* Details;  // how the details go on after the file's name
};
void PrintTo(const TBrokenCase& c, std::ostream* os) { *os << c.Name; }

class BrokenSettingsTest : public SettingsWindowTest,
                           public ::testing::WithParamInterface<TBrokenCase> {};

// One box once the window is up, naming the file, the line and the key; then the window works
// without any of the file's settings: its ask_vehicle = true asks nothing.
TEST_P(BrokenSettingsTest, OneBoxAtStartUpThenTheWindowWorks) {
  const TBrokenCase& c = GetParam();
  const std::string file = c.Toml != nullptr ? Settings : dir / "nenhum.toml";
  if (c.Toml != nullptr)
    Remake(c.Toml);
  else
    RemakeReading(file);
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); })) << "no box at start-up";
  WaitUntil([] { return false; }, 200);  // room for a second one
  ASSERT_EQ(boxes.size(), 1u);
  const TBoxRequest& box = boxes[0].Request;
  EXPECT_EQ(box.Text, SettingsLead);
  EXPECT_EQ(box.Type, mtWarning);
  EXPECT_EQ(box.InformativeText.toStdString(),
            "Arquivo \u201C" + file + "\u201D" + c.Where +
                "\nCorrija o arquivo e abra o programa de novo.");
  const std::string details = box.DetailedText.toStdString();
  EXPECT_EQ(details.rfind(file + c.Details, 0), 0u) << details;

  OpenWithEdits();
  TQuestionWatch watch;
  ASSERT_TRUE(form->Invoke(Iniciar));
  EXPECT_EQ(Sent(), std::vector<TWireFrame>{Start20});
  EXPECT_EQ(watch.Shown, 0);
  EXPECT_EQ(boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSettingsTest,
    ::testing::Values(
        TBrokenCase{"WrongType", "[station]\nask_vehicle = true\noperator = 5\n",
                    ", linha 3, chave station.operator.",
                    ":3:12: station.operator: expected a string in quotes, found an integer"},
        TBrokenCase{"DoesNotParse", "[station]\nask_vehicle = true\nname = \"Bancada 2\n",
                    ", linha 3, chave station.name.", ":3:18: station.name:"},
        TBrokenCase{"NamedAndMissing", nullptr, ".", ": no such file (named by VESTREL_CONFIG)"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
