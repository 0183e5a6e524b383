// What the benchmark's window programs share: a one-line report on standard output when the
// window is first on screen, and an order on standard input to end. Both cost nothing once the
// window is shown: the event filter goes after the first exposure, and an idle stdin never
// wakes the loop.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPixmap>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "Clock.h"

inline void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Prints "focus <active|inactive> <holder>": whether the window is the active one, as an
// operator's window in front is, and which widget holds the keyboard focus (its object name, or
// its class when it has none).
inline void SayFocus() {
  QWidget* holder = QApplication::focusWidget();
  const std::string name = holder == nullptr                ? std::string("none")
                           : holder->objectName().isEmpty() ? holder->metaObject()->className()
                                                            : holder->objectName().toStdString();
  Say(std::string("focus ") + (QApplication::activeWindow() != nullptr ? "active " : "inactive ") +
      name);
}

// Prints "shown <NowNs()>" once the first window has been exposed and painted: the
// exposure is handled (and the widgets painted into the window) before the queued call runs.
// With a frame path, the window is then also drawn into a PNG file there, as it stands before
// anything queued by its first paint has run: its first frame.
class TShownProbe : public QObject {
 public:
  explicit TShownProbe(bool quitWhenShown, QString framePath = {})
      : QuitWhenShown(quitWhenShown), FramePath(std::move(framePath)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && qobject_cast<QWindow*>(watched) != nullptr &&
        static_cast<QWindow*>(watched)->isExposed()) {
      qApp->removeEventFilter(this);
      auto* exposed = static_cast<QWindow*>(watched);
      QMetaObject::invokeMethod(
          this,
          [this, exposed] {
            Say("shown " + std::to_string(NowNs()));
            if (!FramePath.isEmpty()) SaveFrame(exposed);
            if (QuitWhenShown) QCoreApplication::exit(0);
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void SaveFrame(QWindow* exposed) const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowHandle() == exposed && !w->grab().save(FramePath, "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(FramePath));
  }

  bool QuitWhenShown;
  QString FramePath;
};

// A line "quit" on standard input (or its end) runs `atEnd` and ends the event loop.
class TQuitOnStdin : public QObject {
 public:
  explicit TQuitOnStdin(std::function<void()> atEnd)
      : Notifier(STDIN_FILENO, QSocketNotifier::Read), AtEnd(std::move(atEnd)) {
    connect(&Notifier, &QSocketNotifier::activated, this, [this] {
      char buf[64];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0 && std::string(buf, static_cast<size_t>(n)).find("quit") == std::string::npos)
        return;
      Notifier.setEnabled(false);
      if (AtEnd) AtEnd();
      QCoreApplication::exit(0);
    });
  }

 private:
  QSocketNotifier Notifier;
  std::function<void()> AtEnd;
};
