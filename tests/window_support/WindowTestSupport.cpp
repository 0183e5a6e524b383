#include "WindowTestSupport.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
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
  return pred();
}

TControls ControlsOf(const TFormAplicacao& form) {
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
