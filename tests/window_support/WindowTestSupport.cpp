/*
 * Compares form, port, controls and timers with EXPECT checks, so one mismatch does not hide the
 * next.
 */
#include "WindowTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

void ExpectClosedState(const TFormAplicacao& form) {
  EXPECT_FALSE(form.PortOpen);
  // Port must exist even while closed, since it is dereferenced here.
  EXPECT_FALSE(form.Port->Opened);
  EXPECT_EQ(form.Button2->text(), "Abrir");
  EXPECT_TRUE(form.PortaComCombo->isEnabled());
  EXPECT_EQ(ControlsOf(form), ClosedControls);
  EXPECT_FALSE(form.TimerPollingSerial->isActive());
  EXPECT_FALSE(form.TimerPolling->isActive());
}
