// The yardsticks: a bare Qt window of the operator window's size; with --labels, one that does
// only the display work a status poll cannot avoid, rewriting seven labels once a second; with
// --text, one that shows a single line of text, which is what it takes for Qt to load fonts;
// with --one-label, one that changes a single label once a second, the least a window showing a
// changing count can do; with --controls, the operator window's thirty controls, where it has
// them, in its face and showing what it shows before its first status, made here with plain Qt
// calls (not the program's layout code): what Qt itself takes to show that window.
//   --exit-when-shown   end as soon as the window is on screen (start-up time)
//   --frame PATH        also save the first frame there as PNG (WindowProbe.h)
// The window is made the active one, as an operator's window in front is.
// Standard output: "shown <ns>"; on "quit" read from standard input, "focus ..." (WindowProbe.h)
// and "labels <count>".
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <memory>
#include <vector>

#include "WindowProbe.h"

namespace {

// The operator window's face: the first of its families installed, 11 pixels high.
QFont OperatorFace() {
  QFont font;
  const QStringList installed = QFontDatabase::families();
  for (const char* family : {"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}) {
    if (installed.contains(QLatin1String(family))) {
      font.setFamily(QLatin1String(family));
      break;
    }
  }
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

QGroupBox* Box(QWidget* parent, int x, int y, int w, int h, const char* title) {
  auto* box = new QGroupBox(parent);
  QFont bold = box->font();
  bold.setBold(true);
  box->setFont(bold);
  box->setTitle(QString::fromUtf8(title));
  box->setGeometry(x, y, w, h);
  return box;
}

// A caption, sized to its text; an empty one is a value label before the first status.
void Caption(QWidget* parent, int x, int y, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->move(x, y);
  label->adjustSize();
}

void Value(QGroupBox* box, int y) {
  auto* label = new QLabel(box);
  label->setGeometry(304, y, box->width() - 16 - 304, 13);
}

void Button(QWidget* parent, int x, int y, int w, const char* text, bool enabled) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setAutoDefault(false);
  button->setGeometry(x, y, w, 33);
  button->setEnabled(enabled);
}

QLineEdit* Edit(QWidget* parent, int x, int y, int w, const char* text, bool enabled) {
  auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
  edit->setGeometry(x, y, w, 21);
  edit->setEnabled(enabled);
  return edit;
}

// In the operator window's tab order, which is the order made.
void AddControls(QWidget& window) {
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  window.setPalette(pal);
  window.setAutoFillBackground(true);

  QGroupBox* port = Box(&window, 8, 8, 553, 129, "Configuração da porta serial");
  auto* combo = new QComboBox(port);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMaxVisibleItems(8);
  for (int i = 1; i <= 14; ++i) combo->addItem(QStringLiteral("COM%1").arg(i));
  combo->setGeometry(32, 32, 105, 21);
  Button(port, 32, 72, 105, "Abrir", true);
  Button(port, 416, 24, 105, "Sair", true);
  Button(port, 288, 72, 105, "Finalizar", false);
  Button(port, 160, 72, 105, "Iniciar", false);
  Button(port, 416, 72, 105, "Parar", false);
  Caption(port, 159, 32, "");

  QGroupBox* run = Box(&window, 8, 144, 553, 105, "Configuração da calibração manual");
  Caption(run, 100, 48, "Quantidade de metros a percorrer:");
  QLineEdit* metres = Edit(run, 312, 45, 81, "20", true);
  QPalette black = metres->palette();
  black.setColor(QPalette::Text, Qt::black);
  metres->setPalette(black);

  QGroupBox* status = Box(&window, 8, 256, 553, 265, "Status da calibração");
  const std::pair<int, const char*> rows[] = {
      {72, "Sensor configurado como hodometro:"},
      {168, "Sensor já calibrado:"},
      {112, "Quantidade pulsos calibração:"},
      {152, "Em calibração manual:"},
      {120, "Quantidade de pulsos atual:"},
      {88, "Quantidade de metros a percorrer:"},
      {48, "Tempo limite para executar a calibração:"},
  };
  int y = 40;
  for (const auto& [x, text] : rows) {
    Caption(status, x, y, text);
    Value(status, y);
    y += 32;
  }

  QGroupBox* force = Box(&window, 8, 528, 553, 105, "Forçar calibração");
  Caption(force, 40, 51, "Quantidade de pulsos por Km:");
  Edit(force, 224, 48, 89, "0", false);
  Button(force, 344, 40, 161, "Enviar Configuração", false);
}

}  // namespace

int main(int argc, char** argv) {
  bool labels = false;
  bool text = false;
  bool oneLabel = false;
  bool controls = false;
  bool exitWhenShown = false;
  QString framePath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--labels") == 0) labels = true;
    if (std::strcmp(argv[i], "--text") == 0) text = true;
    if (std::strcmp(argv[i], "--one-label") == 0) oneLabel = true;
    if (std::strcmp(argv[i], "--controls") == 0) controls = true;
    if (std::strcmp(argv[i], "--exit-when-shown") == 0) exitWhenShown = true;
    if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc)
      framePath = QString::fromLocal8Bit(argv[++i]);
  }

  // The operator window's own settings before and after its QApplication: no shared-memory
  // repaints on X, its face for every control.
  if (controls && !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  TShownProbe probe(exitWhenShown, framePath);
  if (controls) QApplication::setFont(OperatorFace());
  QWidget window;
  window.setFixedSize(569, 642);

  if (text) new QLabel(QStringLiteral("Vestrel"), &window);
  if (controls) AddControls(window);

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
