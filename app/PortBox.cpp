#include "PortBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QScrollBar>
#include <QStringList>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// What a found port is, for the open list and for screen readers alike.
constexpr int DescriptionRole = Qt::AccessibleDescriptionRole;
// Room between a name and its description, and after the description.
constexpr int Gap = 12;

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

// What the open list shows beside a found port: link/ leaves a port nothing describes (a
// built-in one) without words, and the operator reads it as a plain serial port.
QString Description(const TPortInfo& port) {
  return port.Description.empty() ? QStringLiteral("Porta serial") : FromStd(port.Description);
}

// A found port's row: the list's own row (its height, the name, the highlight), then the
// description in a column of its own to the right.
class TPortRowDelegate : public QStyledItemDelegate {
 public:
  TPortRowDelegate(QAbstractItemDelegate* row, QObject* parent)
      : QStyledItemDelegate(parent), Row(row) {}

  int NameColumn = 0;  // where descriptions start, set to clear the widest name

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = Row->sizeHint(option, index);
    const QString description = index.data(DescriptionRole).toString();
    if (!description.isEmpty()) {
      size.setWidth(NameColumn + option.fontMetrics.horizontalAdvance(description) + Gap);
    }
    return size;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    Row->paint(painter, option, index);
    const QString description = index.data(DescriptionRole).toString();
    if (description.isEmpty()) return;
    const QRect room = option.rect.adjusted(NameColumn, 0, 0, 0);
    // The Windows style tints a selected row lightly and keeps the ordinary text colour on it,
    // as the name beside shows; the other styles write on the highlight in HighlightedText.
    const QStyle* style = option.widget != nullptr ? option.widget->style() : nullptr;
    const bool tinted =
        style != nullptr && style->name().compare(u"windowsvista", Qt::CaseInsensitive) == 0;
    const bool selected = option.state.testFlag(QStyle::State_Selected) && !tinted;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(description, Qt::ElideRight, room.width()));
    painter->restore();
  }

 private:
  QAbstractItemDelegate* Row;
};

// More than the list shows: for the operator who hovers, and whoever they call.
QString ToolTip(const TPortInfo& port) {
  QStringList lines{Description(port)};
  if (!port.Manufacturer.empty()) {
    lines << QStringLiteral("Fabricante: ") + FromStd(port.Manufacturer);
  }
  if (!port.VendorId.empty() && !port.ProductId.empty()) {
    lines << QStringLiteral("USB %1:%2").arg(FromStd(port.VendorId), FromStd(port.ProductId));
  }
  if (!port.SerialNumber.empty()) {
    lines << QStringLiteral("Número de série: ") + FromStd(port.SerialNumber);
  }
  lines << FromStd(port.Path);
  if (!port.StablePath.empty()) lines << FromStd(port.StablePath);
  return lines.join(QLatin1Char('\n'));
}

// Items come and go under the box's text: QComboBox puts the text of another item in the box
// when the current one is removed. The text as it stood is put back, cursor and all.
class TKeepText {
 public:
  explicit TKeepText(QComboBox& combo)
      : Combo(combo),
        Text(combo.currentText()),
        Cursor(combo.lineEdit() != nullptr ? combo.lineEdit()->cursorPosition() : 0) {}
  ~TKeepText() {
    if (Combo.currentText() == Text) return;
    Combo.setEditText(Text);
    if (QLineEdit* edit = Combo.lineEdit()) edit->setCursorPosition(Cursor);
  }
  TKeepText(const TKeepText&) = delete;
  TKeepText& operator=(const TKeepText&) = delete;

 private:
  QComboBox& Combo;
  const QString Text;
  const int Cursor;
};

}  // namespace

TPortBox::TPortBox(QComboBox& combo) : QObject(&combo), Combo(combo), Fixed(combo.count()) {
  Combo.view()->setItemDelegate(new TPortRowDelegate(Combo.view()->itemDelegate(), this));
  Combo.installEventFilter(this);
}

// The notifier, declared after the monitor, goes before the monitor closes what it watches.
TPortBox::~TPortBox() = default;

bool TPortBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &Combo && event->type() == QEvent::Paint) {
    Combo.removeEventFilter(this);
    // Queued, so that the first frame reaches the screen before udev is asked.
    QMetaObject::invokeMethod(this, &TPortBox::Start, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void TPortBox::Start() {
  if (Started) return;
  Started = true;
  Combo.removeEventFilter(this);
  // Listening first: a port that comes while the list is read is then heard, not lost.
  Monitor = std::make_unique<TPortMonitor>();
  TPortChanges present;
  present.Added = ListPorts();
  Apply(present);
  if (const TInputHandle changes = Monitor->InputHandle(); changes != NullPortHandle)
    Notifier = NotifyInput(changes, [this] {
      const TPortChanges heard = Monitor->ReadChanges();
      Apply(heard);
      if (!heard.Empty()) emit Changed(heard);
    });
}

void TPortBox::Apply(const TPortChanges& changes) {
  if (changes.Empty()) return;
  {
    const TKeepText keep(Combo);
    for (const TPortInfo& port : changes.Removed) Remove(port);
    for (const TPortInfo& port : changes.Added) Add(port);
    FitList();
  }
  const auto samePath = [](const TPortInfo& port) {
    return [&port](const TPortInfo& p) { return p.Path == port.Path; };
  };
  for (const TPortInfo& port : changes.Removed) std::erase_if(Found, samePath(port));
  for (const TPortInfo& port : changes.Added) {
    std::erase_if(Found, samePath(port));
    Found.push_back(port);
  }
}

// The row of the fixed item with this name, or -1. Windows writes the names in capitals, but
// nothing stops a driver writing "com3".
int TPortBox::FixedRow(const QString& name) const {
  for (int row = 0; row < Fixed; ++row) {
    if (Combo.itemText(row).compare(name, Qt::CaseInsensitive) == 0) return row;
  }
  return -1;
}

// In PortOrder among the found ports; a port already there (listed and heard at start) is
// brought up to date instead, and one of the fixed names is described where it stands.
void TPortBox::Add(const TPortInfo& port) {
  const QString name = FromStd(port.Name);
  if (const int fixed = FixedRow(name); fixed >= 0) {
    Combo.setItemData(fixed, Description(port), DescriptionRole);
    Combo.setItemData(fixed, ToolTip(port), Qt::ToolTipRole);
    return;
  }
  int row = Fixed;
  for (; row < Combo.count(); ++row) {
    if (Combo.itemText(row) == name) break;
    TPortInfo there;
    there.Path = Combo.itemData(row, Qt::UserRole).toString().toStdString();
    if (PortOrder(port, there)) {
      Combo.insertItem(row, name);
      break;
    }
  }
  if (row == Combo.count()) Combo.addItem(name);
  Combo.setItemData(row, FromStd(port.Path), Qt::UserRole);
  Combo.setItemData(row, Description(port), DescriptionRole);
  Combo.setItemData(row, ToolTip(port), Qt::ToolTipRole);
}

// A fixed name stays, as it was before its port came.
void TPortBox::Remove(const TPortInfo& port) {
  const QString name = FromStd(port.Name);
  if (const int fixed = FixedRow(name); fixed >= 0) {
    Combo.setItemData(fixed, QVariant(), DescriptionRole);
    Combo.setItemData(fixed, QVariant(), Qt::ToolTipRole);
    return;
  }
  for (int row = Fixed; row < Combo.count(); ++row) {
    if (Combo.itemText(row) == name) {
      Combo.removeItem(row);
      return;
    }
  }
}

// The box stays 105 pixels wide; its open list widens to show each name with its description.
void TPortBox::FitList() {
  QAbstractItemView* view = Combo.view();
  const QFontMetrics metrics = view->fontMetrics();
  int names = 0;
  int descriptions = 0;
  for (int row = 0; row < Combo.count(); ++row) {
    names = std::max(names, metrics.horizontalAdvance(Combo.itemText(row)));
    descriptions = std::max(
        descriptions, metrics.horizontalAdvance(Combo.itemData(row, DescriptionRole).toString()));
  }
  auto* delegate = static_cast<TPortRowDelegate*>(view->itemDelegate());
  delegate->NameColumn = names + 2 * Gap;
  const int frame = 2 * view->frameWidth();
  const int scrollBar = view->verticalScrollBar()->sizeHint().width();
  view->setMinimumWidth(
      descriptions == 0 ? 0 : delegate->NameColumn + descriptions + Gap + frame + scrollBar);
  view->doItemsLayout();
}
