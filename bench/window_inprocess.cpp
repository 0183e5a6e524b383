// The real window in this process, offscreen:
//  - reply latency: the benchmark plays the device on a pseudo-terminal, from a thread of its
//    own, writes a status record with a count never shown before, and times from just before
//    that write to the pass of the event loop after which the window's label shows the count;
//  - a burst of 1,000 minimal (6-byte) replies written at once: 999 that the window takes and
//    has nothing to show for (status replies without a record), then an acceptance that settles
//    a pending start; timed from the write to the start settled;
//  - a stream at full line rate from vestrel-sim --wire-speed: the benchmark asks through the
//    window's port for refusals (6 bytes each) exactly as fast as the line can carry them, and
//    watches what waits unread in the window's port; at the end one status request, whose
//    reply comes after every refusal, tells when the window has handled them all.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Clock.h"
#include "Commands.h"
#include "Frame.h"
#include "Framework.h"
#include "Percentile.h"
#include "Pty.h"
#include "SimChild.h"
#include "WindowInProcess.h"
#include "Wire.h"
#include "uVestrel.h"

namespace {

TBytes StatusWithCount(uint16_t pulses) {
  TSensorStatus s;
  s.IsOdometer = 1;
  s.CalibrationPulses = 1000;
  s.CurrentPulses = pulses;
  s.MetersToTravel = 2000;
  s.TimeLimitSeconds = 1440;
  return StatusFrame(s);
}

void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop, a pass at a time, until `done` holds after a pass; returns when it first
// did, or -1 after timeoutMs.
int64_t RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const int64_t deadline = NowNs() + int64_t{timeoutMs} * 1'000'000;
  QTimer wake;  // so that a wait with nothing happening still ends
  wake.setSingleShot(true);
  wake.start(timeoutMs);
  while (!done()) {
    if (NowNs() > deadline) return -1;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return NowNs();
}

// The window opened on path as an operator opens it; nullptr, with a problem noted under
// `part`, when it could not open the port.
std::unique_ptr<TFormAplicacao> OpenWindow(const std::string& path, const char* part,
                                           std::vector<std::string>& problems) {
  auto form = std::make_unique<TFormAplicacao>();
  form->show();
  form->PortaComCombo->setCurrentText(QString::fromStdString(path));
  if (form->Invoke(&TFormAplicacao::Button2Click)) return form;
  problems.push_back(std::string(part) + ": the window could not open " + path);
  return nullptr;
}

int WaitingForWindow(const TFormAplicacao& form) {
  int n = 0;
  return ioctl(form.Port->Handle, TIOCINQ, &n) == 0 ? n : -1;
}

// The device writes from a thread of its own, as a real one would from its own process: its
// writes fall at any point of the window's loop.
TLatencyFigures MeasureLatency(int samples, std::vector<std::string>& problems) {
  TLatencyFigures f;
  TPty device;
  auto form = OpenWindow(device.Path(), "latency", problems);
  if (!form) return f;
  RunFor(20);
  constexpr int WarmUp = 20;
  const int total = samples + WarmUp;
  std::vector<TBytes> frames;
  std::vector<QString> expected;
  for (int i = 0; i < total; ++i) {
    const uint16_t count = static_cast<uint16_t>(1 + i % 60000);
    frames.push_back(StatusWithCount(count));
    expected.push_back(QString::number(count));
  }
  std::vector<std::atomic<int64_t>> writtenAt(static_cast<size_t>(total));
  std::atomic<int> done{-1};  // the last reply the window has shown (or given up on)
  std::atomic<bool> stop{false};
  std::thread deviceThread([&] {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> gapUs(1000, 3000);
    for (int i = 0; i < total && !stop; ++i) {
      while (done.load() != i - 1 && !stop)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(rng)));
      device.ReadAvailable();  // what the window sent: not looked at
      // Taken before the write: the window may well have the bytes before the call returns.
      writtenAt[static_cast<size_t>(i)] = NowNs();
      device.Write(frames[static_cast<size_t>(i)]);
    }
  });
  std::vector<double> us;
  for (int i = 0; i < total; ++i) {
    const int64_t shown =
        RunUntil([&] { return form->Label11->text() == expected[static_cast<size_t>(i)]; }, 2000);
    if (i >= WarmUp) {
      if (shown < 0)
        ++f.Lost;
      else
        us.push_back(static_cast<double>(shown - writtenAt[static_cast<size_t>(i)]) / 1000.0);
    }
    done = i;
  }
  stop = true;
  deviceThread.join();
  f.Ran = true;
  f.Samples = static_cast<int>(us.size());
  if (!us.empty()) {
    f.P50Us = Percentile(us, 0.5);
    f.P99Us = Percentile(us, 0.99);
    f.MaxUs = Percentile(us, 1.0);
  }
  if (f.Lost > 0) problems.push_back("latency: " + std::to_string(f.Lost) + " replies never shown");
  return f;
}

TBurstFigures MeasureBurst(int runs, std::vector<std::string>& problems) {
  TBurstFigures f;
  TPty device;
  auto form = OpenWindow(device.Path(), "burst", problems);
  if (!form) return f;
  form->TimerPolling->stop();
  TBytes burst;
  const TBytes nothingToShow = EncodeFrame(RspStatus, {});
  for (int i = 0; i < 999; ++i)
    burst.insert(burst.end(), nothingToShow.begin(), nothingToShow.end());
  const TBytes accepted = EncodeFrame(RspAccepted, {});
  burst.insert(burst.end(), accepted.begin(), accepted.end());

  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    RunFor(50);
    device.ReadAvailable();  // what the window sent: not looked at
    form->StartPending = true;
    const int64_t start = NowNs();
    device.Write(burst);
    const int64_t settled = RunUntil([&] { return !form->StartPending; }, 20000);
    if (settled < 0) {
      problems.push_back("burst: the last reply was never handled");
      f.AllTaken = false;
      continue;
    }
    ms.push_back(static_cast<double>(settled - start) / 1e6);
    if (WaitingForWindow(*form) != 0) f.AllTaken = false;
  }
  f.Ran = !ms.empty();
  f.Runs = static_cast<int>(ms.size());
  if (f.Ran) {
    f.MedianMs = Percentile(ms, 0.5);
    f.MaxMs = Percentile(ms, 1.0);
  }
  return f;
}

TStreamFigures MeasureStream(const TBenchConfig& c, std::vector<std::string>& problems) {
  TStreamFigures f;
  TSimChild sim({"--wire-speed"}, c.ChildLog);
  const std::string port = sim.PortLine();
  if (port.empty()) {
    problems.push_back("stream: vestrel-sim did not start");
    return f;
  }
  auto form = OpenWindow(port, "stream", problems);
  if (!form) return f;
  form->TimerPolling->stop();  // the benchmark does the asking

  // 115200 8N1 carries 11,520 bytes a second: 1,920 six-byte replies. The simulator is kept
  // a little ahead so that the line never idles, and never further.
  f.LinePerSec = 115200.0 / 10 / 6;
  constexpr int64_t Ahead = 40;
  const uint8_t stop[1] = {SubStop};
  uint8_t one[MaxSendFrame];
  const size_t oneSize = EncodeFrame(stop, 1, CmdRequest, one);

  const int64_t start = NowNs();
  const int64_t end = start + static_cast<int64_t>(c.StreamSeconds * 1e9);
  int64_t sent = 0;
  std::vector<std::pair<int64_t, int>> backlog;
  QTimer pace;
  pace.setTimerType(Qt::PreciseTimer);
  pace.setInterval(2);
  QObject::connect(&pace, &QTimer::timeout, [&] {
    const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
    const int64_t due = Ahead + static_cast<int64_t>(elapsed * f.LinePerSec);
    if (due <= sent) return;
    std::vector<uint8_t> batch;
    for (int64_t k = sent; k < due; ++k) batch.insert(batch.end(), one, one + oneSize);
    try {
      form->Port->Write(batch.data(), static_cast<uint32_t>(batch.size()));
      sent = due;
    } catch (const ECommError& e) {
      problems.push_back("stream: a request could not be written (failure " +
                         std::to_string(e.Code) + ")");
      pace.stop();
    }
  });
  QTimer sample;
  sample.setInterval(100);
  QObject::connect(&sample, &QTimer::timeout,
                   [&] { backlog.emplace_back(NowNs() - start, WaitingForWindow(*form)); });
  pace.start();
  sample.start();
  RunUntil([&] { return NowNs() >= end; }, static_cast<int>(c.StreamSeconds * 1000) + 1000);
  pace.stop();
  sample.stop();

  const int64_t lastAsked = NowNs();
  SendRequest(*form->Port, OneByteRequest(SubStatus));
  const int capMs = static_cast<int>(c.StreamSeconds * 1500) + 5000;
  const int64_t handled = RunUntil([&] { return !form->Label3->text().isEmpty(); }, capMs);

  f.Ran = true;
  f.Seconds = c.StreamSeconds;
  f.Caught = handled >= 0;
  const int64_t until = f.Caught ? handled : NowNs();
  f.TailMs = static_cast<double>(until - lastAsked) / 1e6;
  // Without the closing reply, the replies handled are not known: only a bound is reported.
  f.HandledPerSec =
      static_cast<double>(f.Caught ? sent + 1 : 0) / (static_cast<double>(until - start) / 1e9);
  const int64_t total = end - start;
  for (const auto& [at, bytes] : backlog) {
    f.BacklogMax = std::max(f.BacklogMax, bytes);
    if (at < total / 10) f.BacklogFirstMax = std::max(f.BacklogFirstMax, bytes);
    if (at >= total - total / 10) f.BacklogLastMax = std::max(f.BacklogLastMax, bytes);
  }
  if (!f.Caught)
    problems.push_back("stream: not caught up " + std::to_string(capMs / 1000) +
                       " s after the last request");
  return f;
}

}  // namespace

void RunInProcess(const TBenchConfig& c, TResults& r) {
  // Boxes would wait for an operator; none is expected, and any that comes is answered.
  SetDialogAnswerer([&r](const TBoxRequest& box) {
    r.Problems.push_back("unexpected box: " + box.Text.toStdString() + " " +
                         box.DetailedText.toStdString());
    return mrOk;
  });
  std::fprintf(stderr, "reply latency...\n");
  r.Latency = MeasureLatency(c.LatencySamples, r.Problems);
  std::fprintf(stderr, "burst of 1000 replies...\n");
  r.Burst = MeasureBurst(c.BurstRuns, r.Problems);
  std::fprintf(stderr, "full-line-rate stream for %.0f s...\n", c.StreamSeconds);
  r.Stream = MeasureStream(c, r.Problems);
  SetDialogAnswerer({});
}
