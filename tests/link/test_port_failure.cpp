// The English account of a port failure that the window's details and vestrel-cli both print:
// failures made by opening real things that are no serial port, and the group advice for a
// refused permission on files owned the ways a device can be.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "CommPort.h"
#include "PortFailure.h"
#include "TempDir.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ECommError OpenFailure(const std::string& name) {
  TCommPort port;
  port.SetPortName(name);
  try {
    port.Open();
  } catch (const ECommError& e) {
    return e;
  }
  ADD_FAILURE() << name << " opened";
  return {};
}

TEST(PortFailureDetails, SaysWhatEachFailureMeans) {
  const TTempDir temp;
  const std::string file = temp / "regular";
  std::ofstream(file) << "x";
  const std::string fifo = temp / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = temp / "ttyUSB9";
  const struct {
    const char* What;
    std::string Port;
    ECommError Error;
    std::string Says;  // the sentence after the first line
  } cases[] = {
      {"regular file", file, OpenFailure(file), file + " is not a serial port."},
      {"FIFO", fifo, OpenFailure(fifo), fifo + " is not a serial port."},
      {"/dev/null", "/dev/null", OpenFailure("/dev/null"), "/dev/null is not a serial port."},
      {"missing", missing, OpenFailure(missing), "There is no such port"},
      {"held by another program",
       "/dev/ttyUSB0",
       {ceOpen, EBUSY},
       "Another program holds the port"},
      {"hung up", "/dev/ttyUSB0", {ceRead, EIO}, "The device has gone"},
      {"unplugged", "/dev/ttyUSB0", {ceWrite, ENXIO}, "The device has gone"},
  };
  for (const auto& c : cases) {
    const std::string d = PortFailureDetails(c.Error, c.Port);
    SCOPED_TRACE(std::string(c.What) + "\n" + d);
    // One line for what failed on which port in the system's words, then what it means.
    const std::string system = std::strerror(static_cast<int>(c.Error.OSError));
    EXPECT_TRUE(Has(d, " " + c.Port + ": " + system + " (error " + std::to_string(c.Error.OSError) +
                           ").\n" + c.Says));
    EXPECT_FALSE(Has(d, "group"));
  }
}

TEST(PortFailureDetails, NamesTheDeviceAsTheWindowDoes) {
  // COM3 is where it really went; a refusal before any system call has no system error to
  // tell, even where one is left in the record.
  EXPECT_EQ(PortFailureDetails({ceNotOpen, ENOENT}, "COM3"), "not open: the port /dev/ttyS2.");
  EXPECT_EQ(PortFailureDetails({cePortNameWhileOpen, EIO}, "COM3"),
            "the name cannot change while open: the port /dev/ttyS2.");
  EXPECT_TRUE(Has(PortFailureDetails({ceOpen, ENOENT}, ""), "(no port name given)"));
}

TEST(PortFailureDetails, RefusedPermissionNamesOnlyAGroupWorthJoining) {
  const TTempDir temp;
  const std::string other = SomeOtherGroup();
  if (other.empty()) GTEST_SKIP() << "no group but root to give a file to";
  const struct {
    const char* What;
    std::string Group;
    mode_t Mode;
    bool Named;
  } cases[] = {
      {"group with read-write", other, 0660, true},
      {"group that may only read", other, 0640, false},
      {"owned by root's group", "root", 0660, false},
  };
  for (const auto& c : cases) {
    const std::string device = temp / (std::string("tty-") + std::to_string(c.Mode) + c.Group);
    std::ofstream(device) << "";
    ASSERT_EQ(chown(device.c_str(), static_cast<uid_t>(-1), getgrnam(c.Group.c_str())->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), c.Mode), 0);
    for (const int osError : {EACCES, EPERM}) {
      const std::string d = PortFailureDetails({ceOpen, static_cast<uint32_t>(osError)}, device);
      SCOPED_TRACE(std::string(c.What) + "\n" + d);
      EXPECT_EQ(JoinableGroup(device), c.Named ? c.Group : "");
      EXPECT_EQ(Has(d, "sudo usermod -aG " + other + " $USER"), c.Named);
      EXPECT_EQ(Has(d, "log in again"), c.Named);
      EXPECT_FALSE(Has(d, "-aG root"));
      if (!c.Named) {
        EXPECT_TRUE(Has(d, "ask the administrator"));
      }
    }
  }
  EXPECT_EQ(JoinableGroup(temp / "missing"), "") << "a device that cannot be looked at";
}

}  // namespace
