// vestrel: sets up and calibrates the odometer sensor on a serial line.
#include <QApplication>

#include <cstdio>

#include "CommandLine.h"
#include "Program.h"
#include "uVestrel.h"

int main(int argc, char** argv) {
  // --help and --version are answered before Qt starts, so they need no display.
  if (const auto answer = CommandLineAnswer(argc, argv)) return ShowCommandLineAnswer(*answer);
  // Any other argument is ignored: Qt is given only the program's own name.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  if (const auto noDisplay = NoDisplayMessage()) {
    std::fputs(noDisplay->c_str(), stderr);
    return 1;
  }
  PrepareApplication();
  WatchDisplayOpening(true);
  QApplication app(qtArgc, qtArgv);
  WatchDisplayOpening(false);
  return RunProgram([] {
    InitApplication();
    TFormAplicacao form;
    form.show();
    QApplication::exec();
  });
}
