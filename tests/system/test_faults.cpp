// Faults from outside the window: a device whose every reply is mangled, a port someone else
// already holds, and the port name as whatever an operator (or a paste) puts in the box.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "SystemFixture.h"

namespace fs = std::filesystem;

namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every reply has one bit flipped on its way: none of them may do anything to the window.
TEST_F(SystemTest, RepliesWithOneBitFlippedAreNeverActedOn) {
  StartSim({"--corrupt", "1", "--seed", "11", "-v"});
  OpenSim();
  StartRun("500");
  form->Edit2->setText("1234");
  Press(form->Button6);
  ASSERT_TRUE(form->StartPending && form->ForcedConfigPending);

  // The two answers and four status records, each sent with a flipped bit; by the time the
  // fourth goes out the window has had a poll's time to read the first three.
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(sim().Stderr(), "flipped") >= 6; }))
      << sim().Stderr();
  EXPECT_EQ(Occurrences(sim().Stderr(), "flipped"), Occurrences(sim().Stderr(), "-> "))
      << "every reply is corrupted";

  for (QLabel* value : {form->Label3, form->Label4, form->Label7, form->Label10, form->Label11,
                        form->Label12, form->Label13})
    EXPECT_TRUE(value->text().isEmpty()) << value->text().toStdString();
  EXPECT_TRUE(form->StartPending) << "a corrupted answer settled the start";
  EXPECT_TRUE(form->ForcedConfigPending) << "a corrupted answer settled the configuration";
  EXPECT_EQ(Controls(), IdleControls);
  ASSERT_EQ(boxes.size(), 1u) << BoxList();
  EXPECT_EQ(boxes[0].Request.Text, ConfirmForcedText);
  EXPECT_TRUE(form->PortOpen);
}

// Somebody already has the port: a second Vestrel, or any program that locks it the usual
// way. Opening fails clearly, and the holder goes on talking to its device undisturbed.
struct THolderCase {
  const char* Name;
  bool Vestrel;  // a TCommPort as the window uses; otherwise open(2) and flock(2)
};

void PrintTo(const THolderCase& c, std::ostream* os) { *os << c.Name; }

class SecondHolderTest : public SystemTest, public ::testing::WithParamInterface<THolderCase> {};

bool SameLine(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b) && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST_P(SecondHolderTest, OpenFailsClearlyAndTheHolderIsUndisturbed) {
  StartSim({});
  std::unique_ptr<TCommPort> other;
  int fd = -1;
  if (GetParam().Vestrel) {
    other = std::make_unique<TCommPort>();
    other->SetPortName(LinkPath());
    other->SetBaudRate(LineBaudRate);
    other->Open();
    fd = other->Handle;
  } else {
    fd = OpenRaw(LinkPath());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  termios before{};
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  ASSERT_TRUE(AskStatus(fd)) << "the holder cannot reach the device to begin with";

  form->PortaComCombo->setCurrentText(QString::fromStdString(LinkPath()));
  form->Button2->click();

  ExpectClosedState();
  ASSERT_EQ(boxes.size(), 1u) << BoxList();
  const TBoxRequest& box = boxes[0].Request;
  EXPECT_EQ(box.Caption, "Vestrel");
  EXPECT_EQ(box.Text, PortFailureText);
  EXPECT_TRUE(box.DetailedText.contains("could not open the port")) << LastBoxDetails();
  EXPECT_TRUE(box.DetailedText.contains(QString::fromStdString(LinkPath()))) << LastBoxDetails();

  termios after{};
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  EXPECT_TRUE(SameLine(before, after)) << "the failed open changed the holder's line settings";
  const auto status = AskStatus(fd);
  ASSERT_TRUE(status) << "the holder lost its device";
  EXPECT_EQ(status->at(0), SubStatus);

  // Once the holder lets go, the same name opens.
  if (other)
    other->Close();
  else
    close(fd);
  OpenSim();
  WaitForFirstStatus();
  EXPECT_EQ(boxes.size(), 1u) << BoxList();
}

INSTANTIATE_TEST_SUITE_P(Holders, SecondHolderTest,
                         ::testing::Values(THolderCase{"SecondVestrel", true},
                                           THolderCase{"LockingProgram", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- the port name as outside input ---------------------------------------------------------

// Everything under a directory: each entry's kind, size, time of change and, for files, content.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::ostringstream what;
    what << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
         << st.st_mtim.tv_nsec;
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      what << ' ' << std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[e.path().string()] = what.str();
  }
  return out;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct TNameCase {
  const char* Name;
  std::string (*PortName)(const TTempDir& d);
  const char* Failure;  // what the details must say
  const char* Device;   // the device the details name; nullptr: the name as typed
};

void PrintTo(const TNameCase& c, std::ostream* os) { *os << c.Name; }

class PortNameTest : public SystemTest, public ::testing::WithParamInterface<TNameCase> {};

// Each name is a clear failure to open, leaves the window closed, and creates, changes or
// runs nothing: the name reaches open(2) as it is, never a shell.
TEST_P(PortNameTest, IsAClearOpenFailureThatTouchesNothing) {
  const TNameCase& c = GetParam();
  { std::ofstream(dir / "file") << "a regular file, not a serial device\n"; }
  fs::create_directory(dir / "sub");
  const auto filesBefore = Snapshot(dir.Path);
  const auto devBefore = Names("/dev");
  const auto hereBefore = Names(fs::current_path());  // where a relative name would land

  const std::string name = c.PortName(dir);
  form->PortaComCombo->setCurrentText(QString::fromStdString(name));
  form->Button2->click();

  EXPECT_EQ(form->Port->PortName, name) << "the name must reach the port as typed";
  ExpectClosedState();
  ASSERT_EQ(boxes.size(), 1u) << BoxList();
  const TBoxRequest& box = boxes[0].Request;
  EXPECT_EQ(box.Caption, "Vestrel");
  EXPECT_EQ(box.Type, mtError);
  EXPECT_EQ(box.Text, PortFailureText);
  EXPECT_TRUE(box.DetailedText.contains(QString::fromUtf8(c.Failure))) << LastBoxDetails();
  const std::string device = c.Device ? std::string(c.Device) : name;
  EXPECT_TRUE(box.DetailedText.contains(QString::fromStdString(device))) << LastBoxDetails();

  EXPECT_EQ(Snapshot(dir.Path), filesBefore) << "something under the directory changed";
  EXPECT_FALSE(fs::exists(dir / "pwned")) << "the name was run by a shell";
  EXPECT_EQ(Names("/dev"), devBefore);
  EXPECT_EQ(Names(fs::current_path()), hereBefore);
}

std::string InDir(const TTempDir& d, const std::string& rest) { return d / rest; }

INSTANTIATE_TEST_SUITE_P(
    OutsideInput, PortNameTest,
    ::testing::Values(
        // Opens, but it is no terminal: the line settings cannot be read.
        TNameCase{"RegularFile", [](const TTempDir& d) { return InDir(d, "file"); },
                  "Inappropriate ioctl for device", nullptr},
        TNameCase{"Directory", [](const TTempDir& d) { return InDir(d, "sub"); },
                  "could not open the port", nullptr},
        TNameCase{"DotDotOutOfDev", [](const TTempDir& d) { return "/dev/.." + InDir(d, "file"); },
                  "Inappropriate ioctl for device", nullptr},
        TNameCase{"DotDotToMissingFile",
                  [](const TTempDir& d) { return InDir(d, "sub/../missing"); },
                  "could not open the port", nullptr},
        // A bare name is looked up under /dev, and /dev/.. is the root directory.
        TNameCase{"BareDotDot", [](const TTempDir&) { return std::string(".."); },
                  "could not open the port", "/dev/.."},
        TNameCase{"VeryLongName", [](const TTempDir&) { return std::string(5000, 'a'); },
                  "File name too long", nullptr},
        TNameCase{"VeryLongPath",
                  [](const TTempDir& d) {
                    std::string p = d.Path.string();
                    while (p.size() < 5000) p += "/a";
                    return p;
                  },
                  "File name too long", nullptr},
        TNameCase{"Empty", [](const TTempDir&) { return std::string(); }, "could not open the port",
                  "(no port name given)"},
        // Cut at the NUL it would open the regular file.
        TNameCase{"EmbeddedNul",
                  [](const TTempDir& d) { return InDir(d, "file") + std::string(1, '\0') + "x"; },
                  "could not open the port", "file"},
        TNameCase{"CommandSubstitution",
                  [](const TTempDir& d) { return "$(touch " + InDir(d, "pwned") + ")"; },
                  "could not open the port", nullptr},
        TNameCase{"CommandList",
                  [](const TTempDir& d) { return "COM1; touch " + InDir(d, "pwned"); },
                  "could not open the port", nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
