// A fresh window per test against a fresh pseudo-terminal, with every message box answered
// by the test and recorded together with the state of the controls while it was open.
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "AppTestSupport.h"
#include "Framework.h"
#include "uVestrel.h"

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TFormAplicacao>();
    form->show();
  }

  void TearDown() override {
    form.reset();
    QCoreApplication::processEvents();
  }

  TControls Controls() const { return ControlsOf(*form); }
  void ExpectClosedState() const { ::ExpectClosedState(*form); }

  std::vector<QString> BoxTexts() const { return recorder.Texts(); }

  void Open(const TPty& device) {
    form->PortaComCombo->setCurrentText(QString::fromStdString(device.Path()));
    ASSERT_TRUE(form->Invoke(&TFormAplicacao::Button2Click));
    ASSERT_TRUE(form->PortOpen);
  }

  // The test drives the ticks itself from here on.
  void StopTheClock() {
    form->TimerPollingSerial->stop();
    form->TimerPolling->stop();
  }

  // With the clock stopped: the device sends `bytes`, and once they wait in the port's queue
  // one serial-poll tick runs.
  void DeliverAndTick(const TBytes& bytes) {
    pty.Write(bytes);
    ASSERT_TRUE(WaitUntil([&] { return pty.WaitingForPort() >= bytes.size(); }));
    form->Invoke(&TFormAplicacao::TimerPollingSerialTimer, TFormAplicacao::TOrigin::Tick);
  }

  // Frames the window wrote since the last call. With the clock stopped a status request
  // written now marks the end: everything before it was sent earlier.
  std::vector<TWireFrame> Sent() {
    EXPECT_TRUE(form->Invoke(&TFormAplicacao::TimerPollingTimer, TFormAplicacao::TOrigin::Tick));
    TBytes bytes;
    const auto endsWithMarker = [&] {
      const TBytes more = pty.ReadAvailable();
      bytes.insert(bytes.end(), more.begin(), more.end());
      return bytes.size() >= StatusRequest.size() &&
             std::equal(StatusRequest.rbegin(), StatusRequest.rend(), bytes.rbegin());
    };
    EXPECT_TRUE(WaitUntil(endsWithMarker));
    std::vector<TWireFrame> frames = SplitFrames(bytes);
    if (!frames.empty()) frames.pop_back();
    return frames;
  }

  // While the box saying `text` is open the device is pulled out, and a tick meets the loss.
  void UnplugWhileShowing(const QString& text) {
    whileOpen = [this, text](const TBoxRequest& r) {
      if (r.Text == text) {
        pty.Unplug();
        WaitUntil([this] { return !form->PortOpen && openBoxes == 1; }, 5000);
      }
      return mrOk;
    };
  }

  TPty pty;  // outlives the window
  std::unique_ptr<TFormAplicacao> form;
  TBoxRecorder recorder{form};
  std::vector<TBoxSeen>& boxes = recorder.Seen;
  int& openBoxes = recorder.Open;
  TDialogAnswerer& whileOpen = recorder.Answer;  // unset: OK at once
};
