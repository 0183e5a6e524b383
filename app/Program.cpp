#include "Program.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Framework.h"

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
