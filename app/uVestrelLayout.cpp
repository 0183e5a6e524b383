// The window's fixed layout: every control, where it sits inside its parent, and what it shows
// before the first event.
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>

#include <map>
#include <variant>
#include <vector>

#include "PortBox.h"
#include "uVestrel.h"

namespace {

using F = TFormAplicacao;
// The member a row creates; its type decides the kind of control.
using TMember = std::variant<QGroupBox * F::*, QComboBox * F::*, QPushButton * F::*, QLabel * F::*,
                             QLineEdit * F::*>;

struct TControlRow {
  TMember Member;
  const char* Name;
  QGroupBox* F::*Parent;         // nullptr: the window itself
  int Left, Top, Width, Height;  // Width 0: a value label of fixed size (MakeValueLabel);
                                 // every other label sizes itself to its text
  const char* Caption;
  bool Enabled;
};

// A row's member and its object name, which is the member's own name, written once.
#define CONTROL(member) &F::member, #member

// Rows within each group box are also the tab order.
const TControlRow Layout[] = {
    {CONTROL(GroupBox1), nullptr, 8, 8, 553, 129, "Configuração da porta serial", true},
    {CONTROL(PortaComCombo), &F::GroupBox1, 32, 32, 105, 21, "COM1", true},
    {CONTROL(Button2), &F::GroupBox1, 32, 72, 105, 33, "Abrir", true},
    {CONTROL(Button1), &F::GroupBox1, 416, 24, 105, 33, "Sair", true},
    {CONTROL(Button4), &F::GroupBox1, 288, 72, 105, 33, "Finalizar", false},
    {CONTROL(Button3), &F::GroupBox1, 160, 72, 105, 33, "Iniciar", false},
    {CONTROL(Button5), &F::GroupBox1, 416, 72, 105, 33, "Parar", false},
    {CONTROL(Label1), &F::GroupBox1, 159, 32, 5, 13, "", true},
    {CONTROL(GroupBox2), nullptr, 8, 144, 553, 105, "Configuração da calibração manual", true},
    {CONTROL(Label2), &F::GroupBox2, 100, 48, 195, 13, "Quantidade de metros a percorrer:", true},
    {CONTROL(Edit1), &F::GroupBox2, 312, 45, 81, 21, "20", true},
    {CONTROL(GroupBox3), nullptr, 8, 256, 553, 265, "Status da calibração", true},
    {CONTROL(Label5), &F::GroupBox3, 72, 40, 212, 13, "Sensor configurado como hodometro:", true},
    {CONTROL(Label3), &F::GroupBox3, 304, 40, 0, 13, "Label3", true},
    {CONTROL(Label8), &F::GroupBox3, 168, 72, 114, 13, "Sensor já calibrado:", true},
    {CONTROL(Label4), &F::GroupBox3, 304, 72, 0, 13, "Label4", true},
    {CONTROL(Label6), &F::GroupBox3, 112, 104, 173, 13, "Quantidade pulsos calibração:", true},
    {CONTROL(Label7), &F::GroupBox3, 304, 104, 0, 13, "Label7", true},
    {CONTROL(Label9), &F::GroupBox3, 152, 136, 129, 13, "Em calibração manual:", true},
    {CONTROL(Label10), &F::GroupBox3, 304, 136, 0, 13, "Label10", true},
    {CONTROL(Label14), &F::GroupBox3, 120, 168, 160, 13, "Quantidade de pulsos atual:", true},
    {CONTROL(Label11), &F::GroupBox3, 304, 168, 0, 13, "Label11", true},
    {CONTROL(Label15), &F::GroupBox3, 88, 200, 195, 13, "Quantidade de metros a percorrer:", true},
    {CONTROL(Label12), &F::GroupBox3, 304, 200, 0, 13, "Label12", true},
    {CONTROL(Label16), &F::GroupBox3, 48, 232, 232, 13,
     "Tempo limite para executar a calibração:", true},
    {CONTROL(Label13), &F::GroupBox3, 304, 232, 0, 13, "Label13", true},
    {CONTROL(GroupBox4), nullptr, 8, 528, 553, 105, "Forçar calibração", true},
    {CONTROL(Label17), &F::GroupBox4, 40, 51, 171, 13, "Quantidade de pulsos por Km:", true},
    {CONTROL(Edit2), &F::GroupBox4, 224, 48, 89, 21, "0", false},
    {CONTROL(Button6), &F::GroupBox4, 344, 40, 161, 33, "Enviar Configuração", false},
};

#undef CONTROL

constexpr int ClientWidth = 569;
constexpr int ClientHeight = 642;
constexpr int ComboRows = 8;
constexpr int ComboItemHeight = 13;
constexpr int StatusPollMs = 1000;
// A value label reaches from its column to 16 pixels short of its group box's right edge, which
// leaves it inside the box's frame and wider than anything it shows ("65535  (em segundos)").
constexpr int ValueLabelRightMargin = 16;

// Fixed-height rows in the combo box's list.
class TFixedRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(ComboItemHeight);
    return size;
  }
};

// One control of each kind as the layout wants it, stored in its member.
QWidget* Create(F& form, QGroupBox* F::*member, QWidget* parent, const QString& caption) {
  // Bold before the title, which would otherwise be measured in a face nothing shows.
  auto* box = new QGroupBox(parent);
  QFont bold = box->font();
  bold.setBold(true);
  box->setFont(bold);  // everything inside shows the bold face too
  box->setTitle(caption);
  return form.*member = box;
}

QWidget* Create(F& form, QComboBox* F::*member, QWidget* parent, const QString& caption) {
  auto* combo = new QComboBox(parent);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMaxVisibleItems(ComboRows);
  combo->view()->setItemDelegate(new TFixedRowDelegate(combo));
  for (int i = 1; i <= 14; ++i) combo->addItem(QStringLiteral("COM%1").arg(i));
  form.PortList = new TPortBox(*combo);  // the machine's own ports after these, once painted
  combo->setCurrentText(caption);
  return form.*member = combo;
}

QWidget* Create(F& form, QPushButton* F::*member, QWidget* parent, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setAutoDefault(false);
  button->setDefault(false);
  return form.*member = button;
}

QWidget* Create(F& form, QLabel* F::*member, QWidget* parent, const QString& caption) {
  return form.*member = new QLabel(caption, parent);
}

QWidget* Create(F& form, QLineEdit* F::*member, QWidget* parent, const QString& caption) {
  return form.*member = new QLineEdit(caption, parent);
}

// What the style paints at `at` inside a group box: the window's background under the frame's
// interior, which some styles shade.
QColor InteriorColour(QGroupBox& box, QPoint at) {
  box.ensurePolished();
  QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
  pixel.fill(Qt::transparent);
  box.render(&pixel, QPoint(), QRegion(at.x(), at.y(), 1, 1), QWidget::DrawWindowBackground);
  return pixel.pixelColor(0, 0);
}

// The value labels change every second during a run. A transparent label's change repaints the
// group box behind it too, frame and bold title measured and drawn again; so each value label
// paints its own background, in the colour of the box's interior where it sits (a plain window
// colour would show as a faint strip). And it keeps one size, wide enough for every value: a
// label that resized itself on each change would repaint the box where it grew or shrank.
void SizeValueLabel(QLabel& label, const QGroupBox& box) {
  label.adjustSize();  // the height of one line, as every caption has
  const int height = label.height();
  label.setFixedSize(box.width() - ValueLabelRightMargin - label.x(), height);
}

// The value labels' own background waits for the box's first paint: they are empty until the
// first status, and an empty transparent label shows exactly the interior it would be filled
// with. Sampling that interior renders the box once more, the cost of a repaint of it, which
// the first frame need not wait for. Once is enough for all the box's labels.
class TValueBackgrounds : public QObject {
 public:
  TValueBackgrounds(QGroupBox& box, std::vector<QLabel*> labels)
      : QObject(&box), Box(box), Labels(std::move(labels)) {
    Box.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &Box && event->type() == QEvent::Paint) {
      Box.removeEventFilter(this);
      // Queued, so that the first frame reaches the screen first.
      QMetaObject::invokeMethod(this, &TValueBackgrounds::Fill, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Fill() {
    const QColor interior = InteriorColour(Box, Labels.front()->pos());
    for (QLabel* label : Labels) {
      QPalette pal = label->palette();
      pal.setColor(QPalette::Window, interior);
      label->setPalette(pal);
      label->setAutoFillBackground(true);
    }
    deleteLater();
  }

  QGroupBox& Box;
  const std::vector<QLabel*> Labels;
};

}  // namespace

// "MS Sans Serif" at 8 points is 11 pixels high at 96 dpi. Linux rarely has that face; the
// nearest Debian ships at the same pixel height takes its place. Only an installed family is
// asked for: a missing one would cost a search through every font for each face in use.
QFont WindowFont() {
  QFont font;
  const QStringList installed = QFontDatabase::families();
  for (const QString& family : {QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans")}) {
    if (installed.contains(family)) {
      font.setFamily(family);
      break;
    }
  }
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

void TFormAplicacao::BuildLayout() {
  setWindowTitle(QStringLiteral("Vestrel - V" VESTREL_VERSION));
  // System menu and minimise only: no maximise box, no resizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(ClientWidth, ClientHeight);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);

  QWidget* previousInTabOrder = nullptr;
  std::map<QGroupBox*, std::vector<QLabel*>> valueLabels;  // by the group box holding them
  for (const TControlRow& row : Layout) {
    QWidget* parent = row.Parent == nullptr ? static_cast<QWidget*>(this) : this->*row.Parent;
    const QString caption = QString::fromUtf8(row.Caption);
    QWidget* w =
        std::visit([&](auto member) { return Create(*this, member, parent, caption); }, row.Member);
    w->setObjectName(QLatin1String(row.Name));
    w->setGeometry(row.Left, row.Top, row.Width, row.Height);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (row.Width == 0 && row.Parent != nullptr) {
        SizeValueLabel(*label, *(this->*row.Parent));
        valueLabels[this->*row.Parent].push_back(label);
      } else {
        label->adjustSize();  // captions size to their text
      }
    }
    w->setEnabled(row.Enabled);
    if (w->focusPolicy() != Qt::NoFocus) {
      if (previousInTabOrder != nullptr) setTabOrder(previousInTabOrder, w);
      previousInTabOrder = w;
    }
  }

  for (auto& [box, labels] : valueLabels) new TValueBackgrounds(*box, std::move(labels));

  QPalette editPalette = Edit1->palette();
  editPalette.setColor(QPalette::Text, Qt::black);
  Edit1->setPalette(editPalette);

  // Screen readers announce each edit by its label and the combo box by its purpose.
  Label2->setBuddy(Edit1);
  Label17->setBuddy(Edit2);
  PortaComCombo->setAccessibleName(QStringLiteral("Porta serial"));

  TimerPollingSerial = new QTimer(this);
  TimerPollingSerial->setObjectName(
      QStringLiteral("TimerPollingSerial"));  // timing: SerialPoll.cpp
  TimerPolling = new QTimer(this);
  TimerPolling->setObjectName(QStringLiteral("TimerPolling"));
  TimerPolling->setInterval(StatusPollMs);

  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}
