#include "Program.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <string>

#include "Framework.h"
#include "uVestrel.h"

void PrepareApplication() {
  // On an X server Qt hands each repaint over in shared memory, then waits for a round trip to
  // the server before painting into that memory again: two more wake-ups of the program for
  // every value that changes, every second of a run. This window is small and changes a label
  // at a time, which travels as cheaply inside the request. Read when the connection to the
  // server is made; a setting of the operator's own is kept.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

void InitApplication() {
  Q_INIT_RESOURCE(vestrel);
  Q_INIT_RESOURCE(vestrel_qt_pt_BR);
  // Qt's own texts in Portuguese, as the window's are. Once per application: the translator
  // belongs to it.
  auto* app = QCoreApplication::instance();
  if (app->findChild<QTranslator*>(QStringLiteral("qtbase_pt_BR")) == nullptr) {
    auto* qtTexts = new QTranslator(app);
    qtTexts->setObjectName(QStringLiteral("qtbase_pt_BR"));
    if (qtTexts->load(QStringLiteral(":/translations/qtbase_pt_BR.qm")))
      QCoreApplication::installTranslator(qtTexts);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Vestrel"));
  // Lets the desktop match the running window to its menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("vestrel"));
  // One face everywhere: a list or box left in the platform's default would load a second
  // family, and its fallbacks, only for itself.
  QApplication::setFont(WindowFont());
}

// Decoding the four images costs as much as building a third of the window, and nothing shows
// the icon before the window is on screen; so the window is painted first. Every window without
// an icon of its own, message boxes included, takes the application's.
void ApplyApplicationIcon() {
  if (!QApplication::windowIcon().isNull()) return;
  QIcon icon;
  for (const char* size : {"32", "64", "96", "125x100"})
    icon.addFile(QStringLiteral(":/icons/vestrel-%1.png").arg(QLatin1String(size)));
  QApplication::setWindowIcon(icon);
}

int RunProgram(const std::function<void()>& startAndRun) {
  try {
    startAndRun();
  } catch (const ECommError& e) {
    ReportPortError(e, std::string());
  } catch (const EConvertError& e) {
    ReportConvertError(e);
  } catch (...) {
    ReportBlankException();
  }
  return 0;
}
