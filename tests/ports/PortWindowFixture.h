// The real window on umockdev's machine, whose adapters the test plugs and unplugs, with every
// box it opens answered and recorded.
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

#include "FakeMachine.h"
#include "PortBox.h"
#include "WindowTestSupport.h"
#include "uVestrel.h"

class PortWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    form.reset();
    QCoreApplication::processEvents();
  }

  // The window as the program shows it; discovery has run once the found ports are in.
  void ShowWindow(size_t found) {
    form = std::make_unique<TFormAplicacao>();
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->PortList->Ports().size() == found; }))
        << "found " << form->PortList->Ports().size();
  }

  TFakeMachine machine;
  std::unique_ptr<TFormAplicacao> form;
  TBoxRecorder recorder{form};
};
