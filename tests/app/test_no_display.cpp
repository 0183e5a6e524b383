// The program started where it has no display to open its window on: it says so, and how to
// get one, and ends with status 1, rather than letting Qt abort with advice to reinstall it.
// A platform that needs no display still opens the window.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"

namespace {

const std::string NoDisplay =
    "vestrel: não há tela (display) para abrir a janela; rode dentro de uma tela virtual: "
    "xvfb-run -a vestrel\n";
const std::string DisplayRefused = "vestrel: não foi possível abrir a janela na tela (display) ";

struct TDisplayCase {
  const char* Name;
  std::vector<std::string> Env;  // on top of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset
  const std::string* Says;       // the start of its standard error; null: the window opens
};
void PrintTo(const TDisplayCase& c, std::ostream* os) { *os << c.Name; }

class NoDisplayTest : public ::testing::TestWithParam<TDisplayCase> {};

TEST_P(NoDisplayTest, SaysSoAndEndsWithStatusOne) {
  const TDisplayCase& c = GetParam();
  const TTempDir dir;
  TProcess::TSpawn s;
  s.Argv = {VESTREL_APP_PATH};
  s.Unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  s.Env = c.Env;
  // Nothing of the operator's: no journal, and no settings of a desktop to find.
  s.Env.push_back("VESTREL_RECORDS=" + (dir / "records.sqlite"));
  s.Env.push_back("XDG_RUNTIME_DIR=" + dir.Path.string());
  TProcess p(s);
  if (c.Says == nullptr) {
    EXPECT_EQ(p.Wait(1500), std::nullopt) << "the window did not stay: " << p.Err;
    EXPECT_EQ(p.Err.find("vestrel:"), std::string::npos) << p.Err;
    p.Stop();
    return;
  }
  EXPECT_EQ(p.Wait(20000), 1) << p.Err;
  EXPECT_EQ(p.EndedBy(), 0) << "ended by signal " << p.EndedBy() << ": " << p.Err;
  EXPECT_NE(p.Err.find(*c.Says), std::string::npos) << p.Err;
  EXPECT_NE(p.Err.find("xvfb-run -a vestrel"), std::string::npos) << p.Err;
  EXPECT_EQ(p.Err.find("Reinstalling"), std::string::npos) << p.Err;
  EXPECT_TRUE(p.Out.empty()) << p.Out;
}

// An X display by a name no server answers to: a socket path that does not exist.
const std::string Nowhere = "DISPLAY=unix:/nonexistent/vestrel-test-X0";

INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplayTest,
    ::testing::Values(
        TDisplayCase{"NothingSet", {}, &NoDisplay},
        TDisplayCase{"X11AskedForWithoutDisplay", {"QT_QPA_PLATFORM=xcb"}, &NoDisplay},
        TDisplayCase{"DisplayNamedButNotThere", {Nowhere}, &DisplayRefused},
        TDisplayCase{"OffscreenNeedsNone", {"QT_QPA_PLATFORM=offscreen"}, nullptr},
        TDisplayCase{"OneOfAListNeedsNone", {"QT_QPA_PLATFORM=xcb;offscreen"}, nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
