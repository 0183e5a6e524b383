// vestrel: sets up and calibrates the odometer sensor on a serial line.
#include <QApplication>

#include "Framework.h"
#include "uVestrel.h"

int main(int argc, char** argv) {
  // The program takes no arguments: Qt is given only the program's own name.
  (void)argc;
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  PrepareApplication();
  QApplication app(qtArgc, qtArgv);
  // Event handlers report their own errors; this is the last resort for anything escaping
  // start-up or the event loop. It is reported once and the program still ends normally.
  try {
    InitApplication();
    TFormAplicacao form;
    form.show();
    QApplication::exec();
  } catch (const ECommError& e) {
    ReportPortError(e, std::string());
  } catch (const EConvertError& e) {
    ReportConvertError(e);
  } catch (...) {
    ReportBlankException();
  }
  return 0;
}
