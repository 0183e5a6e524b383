// The conversation on its own, over a pseudo-terminal whose far end the test plays: which
// frames answer which request.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "Clock.h"
#include "Frame.h"
#include "Pty.h"
#include "Session.h"
#include "Wire.h"

namespace {

using Bytes = TBytes;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes StatusWith(uint16_t calibrationPulses) {
  return StatusFrame(TSensorStatus{1, 1, calibrationPulses, 0, 0, 0, 0});
}

const Bytes Accepted = Frame(RspAccepted);
const Bytes Refused = Frame(RspRefused);
const Bytes BadAccepted = [] {
  Bytes b = Frame(RspAccepted);
  b[3] ^= 0x01;  // the checksum no longer fits
  return b;
}();

// Plays the device: waits for the first request, then writes `reply` in one go.
class TScriptedDevice {
 public:
  TScriptedDevice(int fd, Bytes reply)
      : Thread([fd, reply = std::move(reply)] {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 3000) <= 0) return;
          uint8_t buf[256];
          if (read(fd, buf, sizeof buf) <= 0) return;
          if (!reply.empty() && write(fd, reply.data(), reply.size()) < 0) return;
        }) {}
  ~TScriptedDevice() { Thread.join(); }

 private:
  std::thread Thread;
};

struct TCase {
  const char* Name;
  Bytes Waiting;  // in the line before the port is opened
  Bytes Reply;    // what the device sends once the request has arrived
  bool AskStatus;
  TAnswer Answer;                  // for a request
  std::optional<uint16_t> Figure;  // for a status: the calibration pulses of the record taken
};

TEST(CliSession, EachRequestTakesOnlyItsOwnAnswer) {
  const TCase cases[] = {
      {"plain acceptance", {}, Accepted, false, TAnswer::Accepted, {}},
      {"plain refusal", {}, Refused, false, TAnswer::Refused, {}},
      {"status records are no acceptance",
       {},
       Join({StatusWith(7), StatusWith(8), Refused}),
       false,
       TAnswer::Refused,
       {}},
      {"a broken acceptance is no answer",
       {},
       Join({BadAccepted, Refused}),
       false,
       TAnswer::Refused,
       {}},
      {"noise before the answer",
       {},
       Join({{0x00, 0xEC, 0x12}, Accepted}),
       false,
       TAnswer::Accepted,
       {}},
      {"an acceptance waiting at the open is dropped",
       Accepted,
       Refused,
       false,
       TAnswer::Refused,
       {}},
      {"half a frame waiting at the open is dropped",
       Bytes(Accepted.begin(), Accepted.begin() + 3),
       Refused,
       false,
       TAnswer::Refused,
       {}},
      {"silence", {}, {}, false, TAnswer::None, {}},
      {"acceptances are no status", {}, Join({Accepted, Refused, StatusWith(42)}), true, {}, 42},
      {"a status waiting at the open is dropped", StatusWith(1), StatusWith(2), true, {}, 2},
      {"no status", {}, Accepted, true, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPty line;
    if (!c.Waiting.empty()) line.Write(c.Waiting);
    TCommPort port;
    TDeviceSession session(port, std::chrono::milliseconds(300));
    session.Open(line.Path());
    EXPECT_EQ(session.Discarded(), c.Waiting.size());
    TScriptedDevice device(line.Master(), c.Reply);
    if (c.AskStatus) {
      const auto s = session.Status();
      ASSERT_EQ(s.has_value(), c.Figure.has_value());
      if (s) {
        EXPECT_EQ(s->CalibrationPulses, *c.Figure);
      }
    } else {
      EXPECT_EQ(session.Request(ForcedConfigRequest(1000)), c.Answer);
    }
  }
}

// An unanswered request tells a garbled line from a silent one: a wiring or speed fault looks
// like broken frames or bytes that never make one, a silent device like nothing at all.
TEST(CliSession, AnUnansweredRequestSaysWhetherTheLineWasGarbled) {
  const struct {
    const char* Name;
    Bytes Reply;
    bool Garbled;
  } cases[] = {
      {"silence", {}, false},
      {"broken frames", Join({BadAccepted, BadAccepted}), true},
      {"bytes that never make a frame", Bytes(40, 0x55), true},
      {"sound frames that are no answer", Join({StatusWith(1), StatusWith(2)}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPty line;
    TCommPort port;
    TDeviceSession session(port, std::chrono::milliseconds(300));
    session.Open(line.Path());
    TScriptedDevice device(line.Master(), c.Reply);
    EXPECT_EQ(session.Request(ForcedConfigRequest(1000)), TAnswer::None);
    EXPECT_EQ(session.Garbled(), c.Garbled);
  }
}

// A status request whose reply was lost is sent again while the timeout runs, so the reply to
// the second is taken; a request is never sent again, and a device that said nothing at all is
// told from one that spoke.
TEST(CliSession, AnUnansweredStatusIsAskedAgainWithinTheTimeout) {
  TPty line;
  TCommPort port;
  TDeviceSession session(port, std::chrono::seconds(60));
  session.Open(line.Path());
  EXPECT_FALSE(session.EverHeard());
  std::thread device([fd = line.Master()] {
    // The first request's reply is lost; the next one is answered.
    int requests = 0;
    for (const int64_t deadline = NowMs() + 30000; requests < 2 && NowMs() < deadline;) {
      pollfd p{fd, POLLIN, 0};
      uint8_t buf[64];
      if (poll(&p, 1, 100) > 0 && read(fd, buf, sizeof buf) > 0) ++requests;
    }
    const Bytes reply = StatusWith(9);
    if (write(fd, reply.data(), reply.size()) < 0) return;
  });
  const auto s = session.Status();
  device.join();
  ASSERT_TRUE(s.has_value()) << "not asked again within the timeout";
  EXPECT_EQ(s->CalibrationPulses, 9);
  EXPECT_TRUE(session.EverHeard());

  TPty silent;
  TDeviceSession nobody(port, std::chrono::milliseconds(300));
  port.Close();
  nobody.Open(silent.Path());
  EXPECT_EQ(nobody.Request(ForcedConfigRequest(1000)), TAnswer::None);
  EXPECT_FALSE(nobody.EverHeard());
  const TBytes sent = silent.ReadAvailable();
  EXPECT_EQ(sent.size(), Frame(0, {SubForcedConfig, 0x03, 0xE8}).size()) << "sent once";
}

}  // namespace
