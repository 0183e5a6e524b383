#include "AppTestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "Commands.h"
#include "Frame.h"

TPty::TPty() {
  termios raw{};
  cfmakeraw(&raw);
  char name[256] = {};
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  path_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

TPty::~TPty() { Unplug(); }

void TPty::Unplug() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

void TPty::Write(const TBytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("write to the pty master failed");
    done += static_cast<size_t>(n);
  }
}

TBytes TPty::ReadAvailable() {
  TBytes out;
  uint8_t buf[512];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

uint32_t TPty::WaitingForPort() const {
  int waiting = 0;
  if (ioctl(slave_, TIOCINQ, &waiting) != 0) return 0;
  return static_cast<uint32_t>(waiting);
}

TBytes Frame(uint8_t cmd, const TBytes& payload) { return EncodeFrame(cmd, payload); }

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
  uint8_t record[StatusRecordSize];
  EncodeStatus(s, record);
  return Frame(RspStatus, TBytes(record, record + StatusRecordSize));
}

std::vector<TWireFrame> SplitFrames(const TBytes& bytes) {
  std::vector<TWireFrame> frames;
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t total = i + 1 < bytes.size() ? size_t{bytes[i + 1]} + 2 : 0;
    if (bytes[i] != FrameStart || total < 6 || i + total > bytes.size() ||
        bytes[i + total - 1] != FrameEnd) {
      ADD_FAILURE() << "stray bytes on the wire at offset " << i;
      break;
    }
    uint8_t payload[MaxPayloadCopy];
    uint8_t n = 0;
    const uint8_t cmd =
        CheckFrame(bytes.data() + i, static_cast<uint8_t>(total), payload, &n);
    EXPECT_NE(cmd, CheckBadCrc) << "bad checksum in a frame the window sent";
    frames.push_back({cmd, TBytes(payload, payload + n)});
    i += total;
  }
  return frames;
}
