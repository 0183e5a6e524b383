// The one main of every suite of real widgets: one QApplication, set up as the program sets
// itself up.
#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>

#include "uVestrel.h"

#ifdef VESTREL_TESTS_ON_FAKE_MACHINE
#include "FakeMachine.h"
#endif

int main(int argc, char** argv) {
#ifdef VESTREL_TESTS_ON_FAKE_MACHINE
  // Before anything is loaded that would see the real machine's devices.
  RunUnderUmockdev(argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef SIGPIPE
  // A write to a line whose far end has gone must come back as an error, not end the run.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  QApplication app(argc, argv);
  // Tests close the window on purpose; that must not end anything but the window.
  QApplication::setQuitOnLastWindowClosed(false);
  InitApplication();
  return RUN_ALL_TESTS();
}
