// The yardstick of the Windows build's start-up under wine: a bare Qt window of the operator
// window's size showing one line of text, cross-built as vestrel.exe is (the same static Qt,
// platform plugin and style). It is timed from outside, to its window mapped, and ended there.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(569, 642);
  new QLabel(QStringLiteral("Vestrel"), &window);
  window.show();
  return QApplication::exec();
}
