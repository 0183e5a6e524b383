// One QApplication for every system test, set up as the program sets itself up.
#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>

#include "uVestrel.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A write to a line whose far end has gone must come back as an error, not end the run.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InitApplication();
  return RUN_ALL_TESTS();
}
