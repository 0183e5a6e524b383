// The conversation on its own, over a pseudo-terminal whose far end the test plays: which
// frames answer which request.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

// What the calling thread has cost the system so far: the read calls it made (syscr, from the
// kernel's own account of the thread's input) and the times it went to sleep (a wait that was
// not over at once). Both are counts, not times: a loaded machine changes neither.
struct TThreadCalls {
  long Reads = -1;  // -1: the kernel keeps no account of a thread's input
  long Sleeps = 0;
};

TThreadCalls ThreadCalls() {
  TThreadCalls calls;
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) == 0) calls.Sleeps = usage.ru_nvcsw;
  // One read of the whole account; that read is counted in the next look, not in this one.
  const int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return calls;
  char text[512] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return calls;
  if (const char* at = std::strstr(text, "syscr: ")) calls.Reads = std::atol(at + 7);
  return calls;
}

// Opening drops what is waiting and is done: no wait for the line to go quiet first, which
// would cost every script's every call that wait. What the far end wrote is in the port's
// queue before the open, so nothing is still on its way that a read would have to wait for.
TEST(CliSession, OpeningDropsWhatWaitsWithoutWaiting) {
  TPty line;
  const Bytes stale = Join({StatusWith(3), Bytes(Accepted.begin(), Accepted.begin() + 3)});
  line.Write(stale);
  for (const int64_t deadline = NowMs() + 10000; line.WaitingForPort() < stale.size();) {
    ASSERT_LT(NowMs(), deadline) << "the far end's bytes never reached the port's queue";
    std::this_thread::yield();
  }
  TCommPort port;
  TDeviceSession session(port, std::chrono::milliseconds(300));
  const TThreadCalls before = ThreadCalls();
  session.Open(line.Path());
  const TThreadCalls after = ThreadCalls();
  EXPECT_EQ(session.Discarded(), stale.size());
  EXPECT_EQ(after.Sleeps - before.Sleeps, 0) << "the open waited for the line";
}

// A reply is taken as it waits, in one read, not a read a byte: a status is 20 bytes.
TEST(CliSession, AReplyIsReadWhole) {
  if (ThreadCalls().Reads < 0) GTEST_SKIP() << "no account of a thread's reads here";
  TPty line;
  TCommPort port;
  TDeviceSession session(port, std::chrono::seconds(5));
  session.Open(line.Path());
  const Bytes reply = StatusWith(77);
  TScriptedDevice device(line.Master(), reply);
  const TThreadCalls before = ThreadCalls();
  const auto s = session.Status();
  const TThreadCalls after = ThreadCalls();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->CalibrationPulses, 77);
  // The look at the account itself, the drop before the request, the reply, and room for a
  // reply the line hands over in two parts.
  EXPECT_LE(after.Reads - before.Reads, 5) << "read a byte at a time";
}

}  // namespace
