/*
 * Lets a test act as the serial device and then check how the window reacted. Bytes written to the
 * master reach whatever has opened the path of the slave end. WaitUntil keeps events flowing
 * meanwhile, so the window's timers and slots can run before the test looks at its state.
 */
#include "WindowTestSupport.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

TPty::TPty() {
  termios raw{};
  cfmakeraw(&raw);
  char name[256] = {};
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  path_ = name;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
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
    // A full terminal counts as a failure too: the master is non-blocking, so write gives EAGAIN
    // and this throws without waiting.
    if (n < 0) throw std::runtime_error("write to the pty master failed");
    done += static_cast<size_t>(n);
  }
}

TBytes TPty::ReadAvailable() {
  TBytes out;
  uint8_t buf[512];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    // An empty queue ends the loop through EAGAIN, so the call returns at once, perhaps with
    // nothing.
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

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  // A condition that already holds returns without any event being processed.
  if (pred()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(1);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (pred()) loop.quit();
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  check.start();
  deadline.start(timeoutMs);
  loop.exec();
  // The loop ends on success or at the deadline alike, so the condition is asked once more; pred
  // must therefore bear repeated calls.
  return pred();
}

TControls ControlsOf(const TFormAplicacao& form) {
  // The order must match the fields of TControls: Button3 fills Iniciar, Button4 Finalizar,
  // Button5 Parar, and Button6 Enviar.
  return {form.Button3->isEnabled(), form.Button4->isEnabled(), form.Button5->isEnabled(),
          form.Edit2->isEnabled(), form.Button6->isEnabled()};
}

void ExpectClosedState(const TFormAplicacao& form) {
  EXPECT_FALSE(form.PortOpen);
  EXPECT_FALSE(form.Port->Opened);
  EXPECT_EQ(form.Button2->text(), "Abrir");
  EXPECT_TRUE(form.PortaComCombo->isEnabled());
  EXPECT_EQ(ControlsOf(form), ClosedControls);
  EXPECT_FALSE(form.TimerPollingSerial->isActive());
  EXPECT_FALSE(form.TimerPolling->isActive());
}
