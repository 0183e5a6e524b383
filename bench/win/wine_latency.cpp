// Reply latency of the Windows window under wine: the real window offscreen on one COM port,
// the benchmark playing the device on another, the two joined by a pair of pseudo-terminals.
// From a thread of its own the device writes a status record with a count never shown before,
// 1 to 3 ms after the previous one was shown; timed from just before that write to the pass of
// the event loop after which Label11 shows the count.
//
//   bench_wine_latency WINDOW_PORT DEVICE_PORT SAMPLES
//
// Standard output: "latency samples=N lost=N p50_us=X p99_us=X max_us=X".
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "Clock.h"
#include "CommPort.h"
#include "Commands.h"
#include "Frame.h"
#include "Framework.h"
#include "Percentile.h"
#include "Program.h"
#include "uVestrel.h"

namespace {

std::vector<uint8_t> StatusFrame(uint16_t pulses) {
  TSensorStatus s;
  s.IsOdometer = 1;
  s.CurrentPulses = pulses;
  std::vector<uint8_t> record(StatusRecordSize);
  EncodeStatus(s, record.data());
  return EncodeFrame(RspStatus, record);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_wine_latency WINDOW_PORT DEVICE_PORT SAMPLES\n");
    return 64;
  }
  const int samples = std::atoi(argv[3]);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  InitApplication();
  SetDialogAnswerer([](const TBoxRequest& r) {
    std::fprintf(stderr, "box: %s %s\n", qPrintable(r.Text), qPrintable(r.DetailedText));
    return mrOk;
  });
  TFormAplicacao form;
  form.show();
  form.PortaComCombo->setCurrentText(QString::fromLatin1(argv[1]));
  if (!form.Invoke(&TFormAplicacao::Button2Click)) return 1;
  form.TimerPolling->stop();  // the device here does not answer requests

  std::atomic<int> shown{-1};       // the last count the window showed
  std::atomic<int64_t> shownAt{0};  // when, NowNs()
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   [&] {
                     bool ok = false;
                     const int count = form.Label11->text().toInt(&ok);
                     if (ok && count != shown.load()) {
                       shownAt = NowNs();
                       shown = count;
                     }
                   });

  std::vector<double> us;
  int lost = 0;
  // The device's port is opened, written and closed by the player's thread alone: a port
  // belongs to the one thread that uses it.
  std::thread player([&] {
    TCommPort device;
    device.SetPortName(argv[2]);
    device.Dcb = FixedLine;
    try {
      device.Open();
    } catch (const ECommError& e) {
      std::fprintf(stderr, "cannot open %s: error %u\n", argv[2], unsigned(e.OSError));
      lost = samples;
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      return;
    }
    std::mt19937 gen(17);
    std::uniform_int_distribution<int> pause(1000, 3000);
    for (int i = 1; i <= samples; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause(gen)));
      const std::vector<uint8_t> frame = StatusFrame(static_cast<uint16_t>(i));
      const int64_t t0 = NowNs();
      device.Write(frame.data(), static_cast<uint32_t>(frame.size()));
      const int64_t giveUp = NowNs() + 2'000'000'000;
      while (shown.load() != i && NowNs() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (shown.load() != i) {
        ++lost;
        continue;
      }
      us.push_back(static_cast<double>(shownAt.load() - t0) / 1e3);
    }
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  QApplication::exec();
  player.join();
  std::printf("latency samples=%zu lost=%d p50_us=%.0f p99_us=%.0f max_us=%.0f\n", us.size(), lost,
              Percentile(us, 0.5), Percentile(us, 0.99), Percentile(us, 1.0));
  return 0;
}
