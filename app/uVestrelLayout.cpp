// The window's fixed layout: every control, where it sits inside its parent, and what it shows
// before the first event.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>

#include "uVestrel.h"

namespace {

enum TKind { kGroupBox, kCombo, kButton, kLabel, kEdit };

struct TControlRow {
  const char* Name;
  TKind Kind;
  const char* Parent;  // nullptr: the window itself
  int Left, Top, Width, Height;  // Width 0: the label sizes itself to its text
  const char* Caption;
  bool Enabled;
};

// Rows within each group box are also the tab order.
constexpr TControlRow Layout[] = {
    {"GroupBox1", kGroupBox, nullptr, 8, 8, 553, 129, "Configuração da porta serial", true},
    {"PortaComCombo", kCombo, "GroupBox1", 32, 32, 105, 21, "COM1", true},
    {"Button2", kButton, "GroupBox1", 32, 72, 105, 33, "Abrir", true},
    {"Button1", kButton, "GroupBox1", 416, 24, 105, 33, "Sair", true},
    {"Button4", kButton, "GroupBox1", 288, 72, 105, 33, "Finalizar", false},
    {"Button3", kButton, "GroupBox1", 160, 72, 105, 33, "Iniciar", false},
    {"Button5", kButton, "GroupBox1", 416, 72, 105, 33, "Parar", false},
    {"Label1", kLabel, "GroupBox1", 159, 32, 5, 13, "", true},
    {"GroupBox2", kGroupBox, nullptr, 8, 144, 553, 105, "Configuração da calibração manual", true},
    {"Label2", kLabel, "GroupBox2", 100, 48, 195, 13, "Quantidade de metros a percorrer:", true},
    {"Edit1", kEdit, "GroupBox2", 312, 45, 81, 21, "20", true},
    {"GroupBox3", kGroupBox, nullptr, 8, 256, 553, 265, "Status da calibração", true},
    {"Label5", kLabel, "GroupBox3", 72, 40, 212, 13, "Sensor configurado como hodometro:", true},
    {"Label3", kLabel, "GroupBox3", 304, 40, 0, 13, "Label3", true},
    {"Label8", kLabel, "GroupBox3", 168, 72, 114, 13, "Sensor já calibrado:", true},
    {"Label4", kLabel, "GroupBox3", 304, 72, 0, 13, "Label4", true},
    {"Label6", kLabel, "GroupBox3", 112, 104, 173, 13, "Quantidade pulsos calibração:", true},
    {"Label7", kLabel, "GroupBox3", 304, 104, 0, 13, "Label7", true},
    {"Label9", kLabel, "GroupBox3", 152, 136, 129, 13, "Em calibração manual:", true},
    {"Label10", kLabel, "GroupBox3", 304, 136, 0, 13, "Label10", true},
    {"Label14", kLabel, "GroupBox3", 120, 168, 160, 13, "Quantidade de pulsos atual:", true},
    {"Label11", kLabel, "GroupBox3", 304, 168, 0, 13, "Label11", true},
    {"Label15", kLabel, "GroupBox3", 88, 200, 195, 13, "Quantidade de metros a percorrer:", true},
    {"Label12", kLabel, "GroupBox3", 304, 200, 0, 13, "Label12", true},
    {"Label16", kLabel, "GroupBox3", 48, 232, 232, 13, "Tempo limite para executar a calibração:",
     true},
    {"Label13", kLabel, "GroupBox3", 304, 232, 0, 13, "Label13", true},
    {"GroupBox4", kGroupBox, nullptr, 8, 528, 553, 105, "Forçar calibração", true},
    {"Label17", kLabel, "GroupBox4", 40, 51, 171, 13, "Quantidade de pulsos por Km:", true},
    {"Edit2", kEdit, "GroupBox4", 224, 48, 89, 21, "0", false},
    {"Button6", kButton, "GroupBox4", 344, 40, 161, 33, "Enviar Configuração", false},
};

constexpr int ClientWidth = 569;
constexpr int ClientHeight = 642;
constexpr int ComboRows = 8;
constexpr int ComboItemHeight = 13;
constexpr int StatusPollMs = 1000;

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
  setWindowTitle(QStringLiteral("Vestrel - V1.03"));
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
  for (const TControlRow& row : Layout) {
    QWidget* parent = row.Parent == nullptr ? this : findChild<QWidget*>(QLatin1String(row.Parent));
    const QString caption = QString::fromUtf8(row.Caption);
    QWidget* w = nullptr;
    switch (row.Kind) {
      case kGroupBox: {
        // Bold before the title, which would otherwise be measured in a face nothing shows.
        auto* box = new QGroupBox(parent);
        QFont bold = box->font();
        bold.setBold(true);
        box->setFont(bold);  // everything inside shows the bold face too
        box->setTitle(caption);
        w = box;
        break;
      }
      case kCombo: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMaxVisibleItems(ComboRows);
        combo->view()->setItemDelegate(new TFixedRowDelegate(combo));
        for (int i = 1; i <= 14; ++i) combo->addItem(QStringLiteral("COM%1").arg(i));
        combo->setCurrentText(caption);
        w = combo;
        break;
      }
      case kButton: {
        auto* button = new QPushButton(caption, parent);
        button->setAutoDefault(false);
        button->setDefault(false);
        w = button;
        break;
      }
      case kLabel:
        w = new QLabel(caption, parent);
        break;
      case kEdit:
        w = new QLineEdit(caption, parent);
        break;
    }
    w->setObjectName(QLatin1String(row.Name));
    w->setGeometry(row.Left, row.Top, row.Width, row.Height);
    if (row.Kind == kLabel) w->adjustSize();  // labels size themselves to their text
    w->setEnabled(row.Enabled);
    if (w->focusPolicy() != Qt::NoFocus) {
      if (previousInTabOrder != nullptr) setTabOrder(previousInTabOrder, w);
      previousInTabOrder = w;
    }
  }

  const auto bind = [this](auto*& member, const char* name) {
    member = findChild<std::remove_reference_t<decltype(*member)>*>(QLatin1String(name));
    Q_ASSERT(member != nullptr);
  };
  bind(GroupBox1, "GroupBox1");
  bind(PortaComCombo, "PortaComCombo");
  bind(Button2, "Button2");
  bind(Button1, "Button1");
  bind(Button4, "Button4");
  bind(Button3, "Button3");
  bind(Button5, "Button5");
  bind(Label1, "Label1");
  bind(GroupBox2, "GroupBox2");
  bind(Label2, "Label2");
  bind(Edit1, "Edit1");
  bind(GroupBox3, "GroupBox3");
  bind(Label5, "Label5");
  bind(Label3, "Label3");
  bind(Label8, "Label8");
  bind(Label4, "Label4");
  bind(Label6, "Label6");
  bind(Label7, "Label7");
  bind(Label9, "Label9");
  bind(Label10, "Label10");
  bind(Label14, "Label14");
  bind(Label11, "Label11");
  bind(Label15, "Label15");
  bind(Label12, "Label12");
  bind(Label16, "Label16");
  bind(Label13, "Label13");
  bind(GroupBox4, "GroupBox4");
  bind(Label17, "Label17");
  bind(Edit2, "Edit2");
  bind(Button6, "Button6");

  QPalette editPalette = Edit1->palette();
  editPalette.setColor(QPalette::Text, Qt::black);
  Edit1->setPalette(editPalette);

  // Screen readers announce each edit by its label and the combo box by its purpose.
  Label2->setBuddy(Edit1);
  Label17->setBuddy(Edit2);
  PortaComCombo->setAccessibleName(QStringLiteral("Porta serial"));

  TimerPollingSerial = new QTimer(this);
  TimerPollingSerial->setObjectName(QStringLiteral("TimerPollingSerial"));  // timing: uVestrel.cpp
  TimerPolling = new QTimer(this);
  TimerPolling->setObjectName(QStringLiteral("TimerPolling"));
  TimerPolling->setInterval(StatusPollMs);

  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}
