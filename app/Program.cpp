#include "Program.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QTranslator>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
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

namespace {

// Where a settings error is, in Portuguese; what it is, in English with the column, is in the
// box's details for whoever the operator calls.
QString WhereInPortuguese(const TSettingsNotice& n) {
  QString line = QStringLiteral("Arquivo \u201C%1\u201D")
                     .arg(QDir::toNativeSeparators(QString::fromStdString(n.File)));
  if (n.Line > 0) line += QStringLiteral(", linha %1").arg(n.Line);
  if (!n.Key.empty()) line += QStringLiteral(", chave %1").arg(QString::fromStdString(n.Key));
  return line + QLatin1Char('.');
}

}  // namespace

TSettings LoadWindowSettings() {
  TSettingsLoad load = LoadSettings();
  if (load.Ok()) return std::move(load.Settings);
  TBoxRequest box;
  box.Caption = CaptionFor(mtWarning);
  box.Type = mtWarning;
  box.Buttons = mbOK;
  box.Text =
      QStringLiteral("As configurações da oficina não puderam ser lidas; a janela segue sem elas.");
  QStringList lines;
  for (const TSettingsNotice& n : load.Errors) lines << WhereInPortuguese(n);
  lines << QStringLiteral("Corrija o arquivo e abra o programa de novo.");
  box.InformativeText = lines.join(QLatin1Char('\n'));
  box.DetailedText = QString::fromStdString(load.ErrorText());
  // Over the window, once it is on screen.
  WhenNoBoxIsOpen([box] { ShowBox(box); });
  return std::move(load.Settings);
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

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD) || defined(Q_OS_NETBSD) || defined(Q_OS_OPENBSD)

namespace {

const char* const VirtualDisplay = "xvfb-run -a vestrel";

// X11 and Wayland need a server to show the window on; the other platforms Qt has here
// (offscreen, vnc, linuxfb, eglfs, ...) need none.
bool NeedsDisplayServer(const QByteArray& platform) {
  return platform == "xcb" || platform.startsWith("wayland");
}

// The display variable Qt's platform would use, as it stands; empty for none.
std::string NamedDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const QByteArray value = qgetenv(name);
    if (!value.isEmpty()) return value.toStdString();
  }
  return {};
}

bool Watching = false;
QtMessageHandler Passed = nullptr;

// Qt ends the program after a fatal message; while the QApplication is being made, the only
// one is its platform failing to start.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg || !Watching) {
    if (Passed != nullptr) Passed(type, context, message);
    return;
  }
  const std::string display = NamedDisplay();
  std::fprintf(stderr,
               "vestrel: não foi possível abrir a janela na tela (display) \"%s\"; confira se a "
               "tela está ligada e aceita este usuário, ou rode dentro de uma tela virtual: %s\n"
               "vestrel: the window could not open on the display \"%s\"; check that it is "
               "running and lets this user in, or run inside a virtual one: %s\n",
               display.c_str(), VirtualDisplay, display.c_str(), VirtualDisplay);
  std::fflush(stderr);
  // Nothing is to be tidied up: the window never existed.
  std::_Exit(1);
}

}  // namespace

std::optional<std::string> NoDisplayMessage() {
  const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
  bool needsServer = true;
  // A list, tried in its order; each name may carry options after a colon.
  for (const QByteArray& entry : platforms.split(';')) {
    const QByteArray name = entry.split(':').front().trimmed();
    if (!name.isEmpty() && !NeedsDisplayServer(name)) needsServer = false;
  }
  if (!needsServer || !NamedDisplay().empty()) return std::nullopt;
  return std::string(
             "vestrel: não há tela (display) para abrir a janela; rode dentro de uma "
             "tela virtual: ") +
         VirtualDisplay +
         "\nvestrel: there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
         "are not set); run it inside a virtual one: " +
         VirtualDisplay + "\n";
}

void WatchDisplayOpening(bool watching) {
  Watching = watching;
  if (watching)
    Passed = qInstallMessageHandler(&OnQtMessage);
  else
    qInstallMessageHandler(Passed);
}

#else

// Windows and macOS always have their display.
std::optional<std::string> NoDisplayMessage() { return std::nullopt; }
void WatchDisplayOpening(bool) {}

#endif
