/*
 * Builds status frames from field values, cuts the window's output back into frames, and runs the
 * event loop to a definite end. Malformed output is reported through gtest's non-fatal failures,
 * so SplitFrames still returns the frames gathered.
 */
#include "AppTestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <gtest/gtest.h>

#include "Commands.h"
#include "Frame.h"

TBytes StatusRecord(uint8_t isOdometer, uint8_t isCalibrated, uint16_t calibrationPulses,
                    uint8_t inManual, uint16_t currentPulses, uint16_t metres, uint16_t seconds) {
  TSensorStatus s;
  s.IsOdometer = isOdometer;
  s.IsCalibrated = isCalibrated;
  s.CalibrationPulses = calibrationPulses;
  s.InManualCalibration = inManual;
  s.CurrentPulses = currentPulses;
  s.MetersToTravel = metres;
  s.TimeLimitSeconds = seconds;
  return StatusFrame(s);
}

std::vector<TWireFrame> SplitFrames(const TBytes& bytes) {
  std::vector<TWireFrame> frames;
  size_t i = 0;
  while (i < bytes.size()) {
    // The length byte leaves out the start byte and itself: 0x04 in CE 04 86 3D 8A EC gives 6, the
    // least accepted. A lone last byte gives 0 and is refused as stray.
    const size_t total = i + 1 < bytes.size() ? size_t{bytes[i + 1]} + 2 : 0;
    if (bytes[i] != FrameStart || total < 6 || i + total > bytes.size() ||
        bytes[i + total - 1] != FrameEnd) {
      ADD_FAILURE() << "stray bytes on the wire at offset " << i;
      break;
    }
    uint8_t payload[MaxPayloadCopy];
    uint8_t n = 0;
    const uint8_t cmd = CheckFrame(bytes.data() + i, static_cast<uint8_t>(total), payload, &n);
    EXPECT_NE(cmd, CheckBadCrc) << "bad checksum in a frame the window sent";
    frames.push_back({cmd, TBytes(payload, payload + n)});
    i += total;
  }
  return frames;
}

namespace {

// Notices the application's quit request on its way through the event loop.
class TQuitWatch : public QObject {
 public:
  TQuitWatch() { qApp->installEventFilter(this); }
  ~TQuitWatch() override { qApp->removeEventFilter(this); }
  bool Seen = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::Quit) Seen = true;
    // Not consumed: the application must still receive the quit, which ends the loop with 0.
    return false;
  }
};

}  // namespace

int RunEventLoopToTheEnd() {
  TQuitWatch watch;
  // Posted before exec starts, so a quit already queued passes the watch first and the marker then
  // does nothing.
  QMetaObject::invokeMethod(
      qApp,
      [&watch] {
        if (!watch.Seen) QCoreApplication::exit(7);
      },
      Qt::QueuedConnection);
  return QCoreApplication::exec();
}
