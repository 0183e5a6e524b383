// The operator window as the program starts it (app/main.cpp), with what the benchmark needs
// to watch it from outside:
//   --port PATH         once shown, open PATH as an operator would (type it, press "Abrir")
//   --start-run         then start a calibration run of 2000 m, so the status changes every second
//   --exit-when-shown   end as soon as the window is on screen (start-up time)
//   --frame PATH        also save the first frame there as PNG (WindowProbe.h)
// The window is made the active one, and each control has the keyboard focus when it is used,
// as it has under an operator's hands: where the focus goes afterwards is part of the cost.
// Standard output: "shown <ns>", then "connected" (or "failed"), and on "quit" read from
// standard input "focus ..." (WindowProbe.h) and
// "labels <Label3>|<Label4>|<Label7>|<Label10>|<Label11>|<Label12>|<Label13>".
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>
#include <string>

#include "Framework.h"
#include "Program.h"
#include "WindowProbe.h"
#include "uVestrel.h"

int main(int argc, char** argv) {
  std::string port;
  bool startRun = false;
  bool exitWhenShown = false;
  QString framePath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
      port = argv[++i];
    else if (std::strcmp(argv[i], "--start-run") == 0)
      startRun = true;
    else if (std::strcmp(argv[i], "--exit-when-shown") == 0)
      exitWhenShown = true;
    else if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc)
      framePath = QString::fromLocal8Bit(argv[++i]);
  }

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  PrepareApplication();
  QApplication app(qtArgc, qtArgv);
  TShownProbe probe(exitWhenShown, framePath);
  InitApplication();
  // A box would wait for a click nobody gives; it is told on standard error and answered.
  SetDialogAnswerer([](const TBoxRequest& r) {
    std::fprintf(stderr, "box: %s %s\n", qPrintable(r.Text), qPrintable(r.DetailedText));
    return mrOk;
  });
  TFormAplicacao form;
  form.show();
  form.activateWindow();

  std::unique_ptr<TQuitOnStdin> quit;
  if (!exitWhenShown) {
    quit = std::make_unique<TQuitOnStdin>([&form] {
      SayFocus();
      QStringList texts;
      for (QLabel* l : {form.Label3, form.Label4, form.Label7, form.Label10, form.Label11,
                        form.Label12, form.Label13})
        texts << l->text();
      Say("labels " + texts.join(QLatin1Char('|')).toStdString());
    });
  }
  if (!port.empty()) {
    form.PortaComCombo->setFocus();
    form.PortaComCombo->setCurrentText(QString::fromStdString(port));
    form.Button2->setFocus(Qt::MouseFocusReason);
    if (!form.Invoke(&TFormAplicacao::Button2Click)) {
      Say("failed");
      return 1;
    }
    if (startRun) {
      form.Edit1->setFocus();
      form.Edit1->setText(QStringLiteral("2000"));
      form.Button3->setFocus(Qt::MouseFocusReason);
      form.Invoke(&TFormAplicacao::Button3Click);
    }
    Say("connected");
  }
  return QApplication::exec();
}
