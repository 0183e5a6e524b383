// A line full of noise. Between the window and the simulator sits a line of the test's own: it
// passes the window's requests to the device and the device's replies back whole, and fills
// every moment the line would otherwise be idle with random bytes at 115200 8N1, with now and
// then a frame whose checksum is wrong. A receiver that hunts for the start byte loses a reply
// now and then to a false start in the noise; that is how it resynchronises, and expected.
// What may never happen: a frame that failed its checksum acted on, one reply settled twice,
// the window stalling or growing, or the window missing the first sound status once the noise
// stops.
//
// The noise lasts about 5 s, or 30 s with VESTREL_LONG_TESTS=1 in the environment.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "Commands.h"
#include "Frame.h"
#include "Receiver.h"
#include "SystemFixture.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace {

constexpr int64_t LineBytesPerSecond = 115200 / 10;  // ten bit times a byte

int NoiseSeconds() {
  const char* long_tests = std::getenv("VESTREL_LONG_TESTS");
  return long_tests != nullptr && std::string(long_tests) == "1" ? 30 : 5;
}

uint64_t NoiseSeed() {
  const char* seed = std::getenv("VESTREL_NOISE_SEED");
  return seed != nullptr ? std::strtoull(seed, nullptr, 0) : 0x5EED;
}

// A status no sensor of ours would send: every field set, the run in progress.
const TSensorStatus DecoyStatus{0, 1, 4242, 1, 4242, 4242, 4242};

// What the window's receiver could complete soundly, in the order it arrives.
struct TSoundFrame {
  uint8_t Result;
  TBytes Payload;
  uint64_t Start;  // position of its first byte in everything the window was sent
};

class TNoisyLine {
 public:
  TNoisyLine(const std::string& devicePort, uint64_t seed) : Rng(seed) {
    DeviceFd = OpenRaw(devicePort);
    if (DeviceFd < 0) throw std::runtime_error("cannot open " + devicePort);
    Worker = std::thread([this] { Run(); });
  }
  ~TNoisyLine() {
    Quit = true;
    Worker.join();
    close(DeviceFd);
  }

  const std::string& WindowPort() const { return Line.Path(); }
  void StartNoise() { Noise = true; }

  std::vector<TSoundFrame> Sound() const {
    std::lock_guard lock(M);
    return SoundFrames;
  }
  int SoundCount(uint8_t result) const {
    std::lock_guard lock(M);
    return int(std::count_if(SoundFrames.begin(), SoundFrames.end(),
                             [&](const TSoundFrame& f) { return f.Result == result; }));
  }
  uint64_t BadFrames() const {
    std::lock_guard lock(M);
    return BadFramesCompleted;
  }
  uint64_t NoiseBytes() const {
    std::lock_guard lock(M);
    return NoiseWritten;
  }
  // Once the noise has stopped and its last byte has gone out: the first sound status the
  // window could read after it, if one has arrived yet.
  std::optional<TSensorStatus> FirstStatusAfterNoise() const {
    std::lock_guard lock(M);
    if (Noise || NoiseQueued != 0 || Rounds < QuietFrom + 2) return std::nullopt;
    for (const TSoundFrame& f : SoundFrames) {
      TSensorStatus s;
      if (f.Start >= LastNoisePosition && f.Result == RspStatus &&
          DecodeStatus(f.Payload.data(), f.Payload.size(), s))
        return s;
    }
    return std::nullopt;
  }
  void StopNoise() {
    std::lock_guard lock(M);
    Noise = false;
    QuietFrom = Rounds;
  }
  bool Drained() const {
    std::lock_guard lock(M);
    return Out.empty() && Line.WaitingForPort() == 0;
  }
  std::string Error() const {
    std::lock_guard lock(M);
    return Failure;
  }

 private:
  struct TOut {
    uint8_t Byte;
    bool IsNoise;
  };

  void Run() {
    TFrameReceiver fromDevice;
    int64_t noiseFrom = 0;
    int64_t noiseSpent = 0;
    bool noiseWas = false;
    while (!Quit) {
      pollfd fds[2] = {{Line.Master(), POLLIN, 0}, {DeviceFd, POLLIN, 0}};
      poll(fds, 2, 1);
      uint8_t buf[512];
      // The window's requests go to the device as they come.
      for (ssize_t n; (n = read(Line.Master(), buf, sizeof buf)) > 0;) Pass(buf, size_t(n));
      // The device's replies are cut into frames so noise never lands inside one.
      std::lock_guard lock(M);
      for (ssize_t n; (n = read(DeviceFd, buf, sizeof buf)) > 0;) {
        // Every frame completed goes on as it came, whether or not it passes its check.
        RxFeed(fromDevice, buf, size_t(n), [&](const TRxFrame&) {
          for (uint8_t k = 0; k < fromDevice.RxIndex; ++k)
            Out.push_back({fromDevice.RxBuffer[k], false});
          if (Noise) noiseSpent += fromDevice.RxIndex;
        });
      }
      const bool noise = Noise;
      const int64_t now = NowNs();
      if (noise && !noiseWas) {
        noiseFrom = now;
        noiseSpent = 0;
      }
      noiseWas = noise;
      if (noise) {
        int64_t due = (now - noiseFrom) * LineBytesPerSecond / 1'000'000'000 - noiseSpent;
        // After a stall the line does not make up for lost time in one burst.
        if (due > 2048) {
          noiseSpent += due - 2048;
          due = 2048;
        }
        while (due > 0 && Out.size() < 256) {
          const int64_t added = AddNoise();
          due -= added;
          noiseSpent += added;
        }
      }
      Send();
      ++Rounds;
    }
  }

  void Pass(const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t w = write(DeviceFd, p, n);
      if (w > 0) {
        p += w;
        n -= size_t(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        std::lock_guard lock(M);
        Failure = "writing to the device: " + std::string(strerror(errno));
        return;
      } else {
        pollfd p1{DeviceFd, POLLOUT, 0};
        poll(&p1, 1, 10);
      }
    }
  }

  // One random byte, or now and then a whole frame that fails its checksum; returns how many
  // bytes it added.
  int64_t AddNoise() {
    if (Rng() % 400 != 0) {
      Out.push_back({uint8_t(Rng()), true});
      ++NoiseQueued;
      return 1;
    }
    TBytes frame;
    switch (Rng() % 3) {
      case 0:
        frame = StatusFrame(DecoyStatus);
        break;
      case 1:
        frame = Frame(RspAccepted);
        break;
      default:
        frame = Frame(RspRefused);
        break;
    }
    // One bit of CMD, payload or checksum; start, length and end stay whole, so a receiver
    // that is hunting completes the frame and must then reject it.
    const size_t at = 2 + Rng() % (frame.size() - 3);
    frame[at] ^= uint8_t(1u << (Rng() % 8));
    for (uint8_t b : frame) Out.push_back({b, true});
    NoiseQueued += frame.size();
    return int64_t(frame.size());
  }

  // Writes what the window's queue will take, and runs the same receiver over it that the
  // window runs, to know which frames the window can complete soundly. Called locked.
  void Send() {
    uint8_t chunk[512];
    size_t n = 0;
    while (n < sizeof chunk && n < Out.size()) {
      chunk[n] = Out[n].Byte;
      ++n;
    }
    if (n == 0) return;
    const ssize_t w = write(Line.Master(), chunk, n);
    if (w <= 0) return;  // the window's queue is full: it has not read for a while
    for (ssize_t i = 0; i < w; ++i) {
      const TOut o = Out.front();
      Out.pop_front();
      if (o.IsNoise) {
        --NoiseQueued;
        ++NoiseWritten;
        LastNoisePosition = Written + 1;
      }
      ++Written;
      // A byte at a time: where a frame began is known only while its last byte is fed.
      RxFeed(Reference, &o.Byte, 1, [&](const TRxFrame& f) {
        if (f.Result == CheckBadCrc) ++BadFramesCompleted;
        if (f.Result != CheckNoFrame && f.Result != CheckBadCrc)
          SoundFrames.push_back(
              {f.Result, TBytes(f.Payload, f.Payload + f.Length), Written - Reference.RxIndex});
      });
    }
  }

  TPty Line;
  int DeviceFd = -1;
  std::mt19937_64 Rng;
  std::atomic<bool> Quit{false};
  std::atomic<bool> Noise{false};
  std::thread Worker;

  mutable std::mutex M;
  std::deque<TOut> Out;
  TFrameReceiver Reference;
  uint64_t Rounds = 0;     // passes of the worker's loop, each made holding the lock
  uint64_t QuietFrom = 0;  // the pass during which the noise was stopped
  uint64_t NoiseQueued = 0;
  uint64_t Written = 0;
  uint64_t NoiseWritten = 0;
  uint64_t LastNoisePosition = 0;
  uint64_t BadFramesCompleted = 0;
  std::vector<TSoundFrame> SoundFrames;
  std::string Failure;
};

QString YesNo(uint8_t flag) { return flag == 1 ? QStringLiteral("Sim") : QStringLiteral("Não"); }

// The status group as the window would show this record.
QString AsShown(const TSensorStatus& s) {
  return QStringList{YesNo(s.IsOdometer),
                     YesNo(s.IsCalibrated),
                     QString::number(s.CalibrationPulses),
                     YesNo(s.InManualCalibration),
                     QString::number(s.CurrentPulses),
                     QString::number(s.MetersToTravel) + "  (em metros)",
                     QString::number(s.TimeLimitSeconds) + "  (em segundos)"}
      .join('|');
}

class LineNoiseTest : public SystemTest {
 protected:
  QString StatusShown() const {
    return QStringList{form->Label3->text(),  form->Label4->text(),  form->Label7->text(),
                       form->Label10->text(), form->Label11->text(), form->Label12->text(),
                       form->Label13->text()}
        .join('|');
  }
};

TEST_F(LineNoiseTest, WindowKeepsWorkingAndActsOnlyOnSoundReplies) {
  const int seconds = NoiseSeconds();
  const uint64_t seed = NoiseSeed();
  RecordProperty("noise_seconds", seconds);
  RecordProperty("noise_seed", std::to_string(seed));
  StartSim({"--speed", "72"});
  TNoisyLine line(portPath, seed);
  Open(line.WindowPort());
  WaitForFirstStatus();
  ASSERT_EQ(Controls(), IdleControls);

  // 1. Noise with frames that fail their checksum, while every request is waiting for its
  // answer (as if each had just been sent): a bad acceptance or refusal would settle them, a
  // bad status would show its figures or put the window into a run.
  form->StartPending = form->StopPending = form->FinishPending = form->ForcedConfigPending = true;
  std::set<QString> shown;
  const auto watch = [&] {
    shown.insert(StatusShown());
    return false;
  };
  const int64_t residentBefore = ResidentBytes();
  line.StartNoise();
  WaitUntil(watch, seconds * 1000);
  const int64_t residentAfter = ResidentBytes();

  EXPECT_TRUE(form->StartPending && form->StopPending && form->FinishPending &&
              form->ForcedConfigPending)
      << "a reply that failed its checksum settled a request";
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_TRUE(boxes.empty()) << BoxList();
  for (const QString& s : shown) EXPECT_FALSE(s.contains("4242")) << s.toStdString();
  EXPECT_TRUE(form->PortOpen);
  // AddressSanitizer parks every freed block in its quarantine, so resident memory grows there
  // whatever the code does; the sanitizer run looks for leaks instead.
  if (!kAddressSanitizer) {
    EXPECT_LE(residentAfter - residentBefore, 1 << 20)
        << "resident memory grew from " << residentBefore << " to " << residentAfter;
  }
  EXPECT_GT(line.BadFrames(), 0u) << "the window's receiver never met a bad frame";
  EXPECT_GE(line.NoiseBytes(), uint64_t(LineBytesPerSecond) * seconds / 4)
      << "the noise never came near the line rate";
  EXPECT_EQ(line.Error(), "");

  // 2. Still under noise, real requests: each sound acceptance settles its request once, and
  // an acceptance lost to a false start settles nothing.
  form->StartPending = form->StopPending = form->FinishPending = form->ForcedConfigPending = false;
  constexpr int Requests = 5;
  for (int k = 1; k <= Requests; ++k) {
    const int figure = 1000 + 111 * k;
    const int before = BoxCount(ForcedText);
    form->Edit2->setText(QString::number(figure));
    Press(form->Button6);
    ASSERT_TRUE(WaitUntil(
        [&] { return watch(), BoxCount(ForcedText) > before || Figure() == figure; }, 20000))
        << "configuration " << k << " was neither answered nor shown";
  }
  // The status that shows the last figure comes after every answer.
  ASSERT_TRUE(WaitUntil([&] { return watch(), Figure() == 1000 + 111 * Requests; }, 20000));
  EXPECT_EQ(BoxCount(ForcedText), line.SoundCount(RspAccepted))
      << "boxes against sound acceptances the window could read";
  EXPECT_LE(BoxCount(ForcedText), Requests);
  EXPECT_EQ(BoxCount(ConfirmForcedText), Requests);
  EXPECT_EQ(boxes.size(), size_t(BoxCount(ForcedText) + Requests)) << BoxList();

  // 3. A run started under noise (its acceptance may be lost; the next status still shows
  // the run), then the noise stops: the first sound status after it is shown.
  StartRun("500");
  ASSERT_TRUE(WaitUntil([&] { return watch(), Controls() == RunControls; }, 20000));
  line.StopNoise();
  std::optional<QString> firstAfter;
  ASSERT_TRUE(WaitUntil(
      [&] {
        watch();
        if (!firstAfter) {
          if (const auto s = line.FirstStatusAfterNoise()) firstAfter = AsShown(*s);
        }
        return firstAfter && StatusShown() == *firstAfter;
      },
      20000))
      << "first sound status after the noise: " << (firstAfter ? firstAfter->toStdString() : "none")
      << "; shown: " << StatusShown().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return line.Drained(); })) << "the window stopped reading its line";

  // Every status the window showed was one the device sent and the window could read.
  std::set<QString> sent;
  for (const TSoundFrame& f : line.Sound()) {
    TSensorStatus s;
    if (f.Result == RspStatus && DecodeStatus(f.Payload.data(), f.Payload.size(), s))
      sent.insert(AsShown(s));
  }
  for (const QString& s : shown)
    EXPECT_TRUE(s.startsWith('|') || sent.count(s)) << "shown but never sent: " << s.toStdString();

  // And the window works as it did before the noise: once the vehicle has given a pulse, the
  // run finishes with the figure worked out from it.
  ASSERT_TRUE(WaitUntil([&] { return Pulses() > 0; }));
  Press(form->Button4);
  ASSERT_TRUE(WaitUntil([&] { return BoxCount(SuccessText) > 0; })) << BoxList();
  ASSERT_TRUE(WaitUntil([&] { return form->Label10->text() == "Não"; }));
  EXPECT_EQ(Figure(), (Pulses() * 1000 + 250) / 500);
  EXPECT_EQ(BoxCount(SuccessText), 1);
  EXPECT_EQ(Controls(), IdleControls);
  EXPECT_EQ(line.Error(), "");
  RecordProperty("noise_bytes", std::to_string(line.NoiseBytes()));
  RecordProperty("bad_frames_completed", std::to_string(line.BadFrames()));
  RecordProperty("sound_statuses", line.SoundCount(RspStatus));
  RecordProperty("sound_acceptances", line.SoundCount(RspAccepted));
  RecordProperty("resident_growth_bytes", std::to_string(residentAfter - residentBefore));
}

}  // namespace
