// The window's vehicle dialogs driven as an operator does, from the keyboard (or a barcode
// reader typing as one): keys sent to the control with the focus, as Qt delivers them. The
// question "Iniciar" and "Enviar Configuração" ask first is modal, so the test answers it from
// inside its loop: a watch sees it shown and acts on it then. Qt alone, for the window tests and
// the whole-system ones.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "EventLoopWait.h"
#include "VehicleDialogs.h"

// A key pressed and released on the control of `dialog` that has the focus; an ignored key goes
// on to the parents, as Enter in a box does to its dialog.
inline void PressKey(QWidget& dialog, Qt::Key key, const QString& text = QString()) {
  QWidget* to = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent event(type, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(to, &event);
  }
}

// Typed key by key; printable ASCII alone, whose keys are their capitals' codes.
inline void TypeKeys(QWidget& dialog, const QString& text) {
  for (const QChar c : text) PressKey(dialog, static_cast<Qt::Key>(c.toUpper().unicode()), c);
}

// What a barcode reader does: the code, then Enter.
inline void Scan(QWidget& dialog, const QString& code) {
  TypeKeys(dialog, code);
  PressKey(dialog, Qt::Key_Return, QStringLiteral("\r"));
}

// Every question shown while it lives is counted and handed to Act once its loop runs. A
// question Act leaves open fails the test and is cancelled, so that no test hangs on it.
class TQuestionWatch : public QObject {
 public:
  using TAct = std::function<void(TVehicleQuestion&)>;
  explicit TQuestionWatch(TAct act = {}) : Act(std::move(act)) { qApp->installEventFilter(this); }
  ~TQuestionWatch() override { qApp->removeEventFilter(this); }

  int Shown = 0;
  TAct Act;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* question = qobject_cast<TVehicleQuestion*>(watched);
    if (question == nullptr) return false;
    ++Shown;
    QMetaObject::invokeMethod(
        question,
        [this, q = QPointer<TVehicleQuestion>(question)] {
          // Active, as the operator's window is: its boxes then take the focus as they do there
          // (Tab selects what a box holds).
          q->activateWindow();
          WaitUntil([&] { return q.isNull() || q->isActiveWindow(); }, 2000);
          if (q && Act) Act(*q);
          if (q && q->isVisible()) {
            ADD_FAILURE() << "the question is still open";
            q->reject();
          }
        },
        Qt::QueuedConnection);
    return false;
  }
};
