// One QApplication for every window test, set up as the program sets itself up.
#include <QApplication>

#include <gtest/gtest.h>

#include "uVestrel.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Tests close the window on purpose; that must not end anything but the window.
  QApplication::setQuitOnLastWindowClosed(false);
  InitApplication();
  return RUN_ALL_TESTS();
}
