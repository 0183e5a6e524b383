// The one main of every suite of real widgets: one QApplication, set up as the program sets
// itself up.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include "Program.h"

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
  // The records the windows keep go to a journal of the run's own, never the user's; a suite
  // that looks at them names its own per test.
  QTemporaryDir journalDir;
  if (qEnvironmentVariableIsEmpty("VESTREL_RECORDS"))
    qputenv("VESTREL_RECORDS", journalDir.filePath(QStringLiteral("records.sqlite")).toLocal8Bit());
  // Nor the machine's or the user's settings, which could have the windows ask questions no test
  // answers: an empty file of the run's own, unless the run names one.
  if (qEnvironmentVariableIsEmpty("VESTREL_CONFIG")) {
    const QString settings = journalDir.filePath(QStringLiteral("vestrel.toml"));
    QFile empty(settings);
    if (!empty.open(QIODevice::WriteOnly)) return 1;
    qputenv("VESTREL_CONFIG", settings.toLocal8Bit());
  }
  // Tests close the window on purpose; that must not end anything but the window.
  QApplication::setQuitOnLastWindowClosed(false);
  InitApplication();
  return RUN_ALL_TESTS();
}
