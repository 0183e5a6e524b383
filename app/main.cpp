// vestrel: sets up and calibrates the odometer sensor on a serial line.
#include <QApplication>

#include "Program.h"
#include "uVestrel.h"

int main(int argc, char** argv) {
  // The program takes no arguments: Qt is given only the program's own name.
  (void)argc;
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  PrepareApplication();
  QApplication app(qtArgc, qtArgv);
  return RunProgram([] {
    InitApplication();
    TFormAplicacao form;
    form.show();
    QApplication::exec();
  });
}
