// The yardsticks: a bare Qt window of the operator window's size; with --labels, one that does
// only the display work a status poll cannot avoid, rewriting seven labels once a second; with
// --text, one that shows a single line of text, which is what it takes for Qt to load fonts;
// with --one-label, one that changes a single label once a second, the least a window showing a
// changing count can do.
//   --exit-when-shown   end as soon as the window is on screen (start-up time)
// The window is made the active one, as an operator's window in front is.
// Standard output: "shown <ns>"; on "quit" read from standard input, "focus ..." (WindowProbe.h)
// and "labels <count>".
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <memory>
#include <vector>

#include "WindowProbe.h"

int main(int argc, char** argv) {
  bool labels = false;
  bool text = false;
  bool oneLabel = false;
  bool exitWhenShown = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--labels") == 0) labels = true;
    if (std::strcmp(argv[i], "--text") == 0) text = true;
    if (std::strcmp(argv[i], "--one-label") == 0) oneLabel = true;
    if (std::strcmp(argv[i], "--exit-when-shown") == 0) exitWhenShown = true;
  }

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  TShownProbe probe(exitWhenShown);
  QWidget window;
  window.setFixedSize(569, 642);

  if (text) new QLabel(QStringLiteral("Vestrel"), &window);

  std::vector<QLabel*> values;
  QTimer everySecond;
  int rewrites = 0;
  if (labels || oneLabel) {
    for (int i = 0; i < (oneLabel ? 1 : 7); ++i) {
      values.push_back(new QLabel(&window));
      values.back()->move(304, 40 + 24 * i);
      values.back()->resize(200, 13);
    }
    everySecond.setInterval(1000);
    QObject::connect(&everySecond, &QTimer::timeout, &window, [&] {
      ++rewrites;
      for (size_t i = 0; i < values.size(); ++i)
        values[i]->setText(QString::number(rewrites * 7 + static_cast<int>(i)));
    });
    everySecond.start();
  }
  window.show();
  window.activateWindow();

  std::unique_ptr<TQuitOnStdin> quit;
  if (!exitWhenShown)
    quit = std::make_unique<TQuitOnStdin>([&] {
      SayFocus();
      Say("labels " + std::to_string(rewrites));
    });
  return QApplication::exec();
}
