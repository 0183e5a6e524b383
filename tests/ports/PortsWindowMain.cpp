// The port box's tests: real widgets, offscreen, on umockdev's fake machine (so under its
// preload library), set up as the program sets itself up.
#include <QApplication>

#include <gtest/gtest.h>

#include "FakeMachine.h"
#include "uVestrel.h"

int main(int argc, char** argv) {
  RunUnderUmockdev(argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InitApplication();
  return RUN_ALL_TESTS();
}
