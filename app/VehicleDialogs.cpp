/*
 * Reads a vehicle from a text box, as it is typed and again on confirmation, for a dialog that
 * asks for one and a dialog that corrects a record. TVehicleField ties the box to its note: Typed
 * refreshes the note at each change, while Taken parses the text afresh when a button is pressed
 * and yields the normal form or nothing. The question then stores the vehicle and accepts. The
 * correction gathers the fields that differ from the record, requires a reason and hands them to
 * the writer it was given, accepting once that reports a record. A refusal just returns to the
 * event loop, which leaves the dialog open.
 */
#include "VehicleDialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "Output.h"
#include "VehicleId.h"

namespace {

const QColor WarningColor(138, 90, 0);
const QColor RefusedColor(192, 0, 0);

// Without a color the text color comes from the parent's palette, not the label's own, which may
// still hold the warning or refusal color set earlier. The label must therefore have a parent.
void SetColor(QLabel* label, const std::optional<QColor>& color) {
  QPalette pal = label->palette();
  const QColor c = color ? *color : label->parentWidget()->palette().color(QPalette::WindowText);
  pal.setColor(QPalette::WindowText, c);
  label->setPalette(pal);
}

QString Trimmed(const QLineEdit* box) { return box->text().trimmed(); }

// A line under the boxes that wraps, and keeps room for two lines from the start, so that the
// dialog does not jump as the text typed is read.
QLabel* NoteLine(QWidget* parent) {
  auto* line = new QLabel(parent);
  line->setWordWrap(true);
  line->setTextFormat(Qt::PlainText);
  line->setMinimumHeight(2 * line->fontMetrics().lineSpacing());
  line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return line;
}

// The minimum width is 34 times the letter M in the box's own font, so it grows with the font
// instead of being fixed in pixels.
QLineEdit* TextBox(QWidget* parent, const QString& text) {
  auto* box = new QLineEdit(text, parent);
  box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 34);
  return box;
}

// OK and Cancel (the dialog's own words for them), OK the button Enter presses from any box.
QHBoxLayout* Buttons(QPushButton* ok, QPushButton* cancel) {
  ok->setDefault(true);
  // A dialog's push buttons are auto-default unless told otherwise, and one that gets the focus
  // takes over as the default. Turning that off here keeps Enter on ok.
  cancel->setAutoDefault(false);
  // Made without a parent: the dialog's layout takes ownership when the row is added to it.
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

}  // namespace

// The box and the note are children of the dialog, not of this object, so the dialog's form can
// lay them out in separate rows.
TVehicleField::TVehicleField(QWidget* parent, const QString& text) : QObject(parent) {
  Box = TextBox(parent, text);
  Note = NoteLine(parent);
  connect(Box, &QLineEdit::textChanged, this, [this] { Typed(); });
  // The text given to the box was set before the connection, so no signal announces it; this first
  // call fills the note.
  Typed();
}

// Changes the note and nothing else: the focus and the text stay with whoever is typing. Blank
// text is caught before parsing, so an untouched box shows a hint instead of a refusal.
void TVehicleField::Typed() {
  const QString text = Box->text();
  if (text.trimmed().isEmpty()) {
    Note->setText(QStringLiteral("Placa (ABC-1234 ou ABC1D23) ou chassi (VIN)."));
    SetColor(Note, std::nullopt);
    return;
  }
  const TVehicleId id = ParseVehicleId(text.toStdString());
  const QString normal = QString::fromStdString(id.Normal);
  switch (id.Kind) {
    case TVehicleIdKind::Plate:
    case TVehicleIdKind::MercosulPlate:
      Note->setText(QStringLiteral("Placa %1.").arg(normal));
      SetColor(Note, std::nullopt);
      break;
    case TVehicleIdKind::Vin:
      Note->setText(QStringLiteral("Chassi (VIN) %1.").arg(normal));
      SetColor(Note, std::nullopt);
      break;
    case TVehicleIdKind::Text:
      Note->setText(QString::fromStdString(id.MessagePt));
      SetColor(Note, WarningColor);
      break;
    case TVehicleIdKind::Refused:
      Note->setText(QString::fromStdString(id.MessagePt));
      SetColor(Note, RefusedColor);
      break;
  }
}

std::optional<std::string> TVehicleField::Taken() {
  const TVehicleId id = ParseVehicleId(Box->text().toStdString());
  if (id.Accepted()) return id.Normal;
  // Said again even when the line already says it: an empty box shows what it takes instead.
  Note->setText(QString::fromStdString(id.MessagePt));
  SetColor(Note, RefusedColor);
  Box->setFocus(Qt::OtherFocusReason);
  Box->selectAll();
  return std::nullopt;
}

TVehicleQuestion::TVehicleQuestion(QWidget* parent, TRequestKind kind, const QString& operatorName)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Identificar veículo"));
  Lead =
      new QLabel(kind == TRequestKind::Force
                     ? QStringLiteral("Informe o veículo antes de enviar a configuração forçada.")
                     : QStringLiteral("Informe o veículo antes de iniciar a calibração."),
                 this);
  Lead->setWordWrap(true);
  Vehicle = new TVehicleField(this, QString());
  Operator = TextBox(this, operatorName);
  OkButton = new QPushButton(QStringLiteral("OK"), this);
  CancelButton = new QPushButton(QStringLiteral("Cancelar"), this);

  auto* form = new QFormLayout;
  auto* vehicleLabel = new QLabel(QStringLiteral("&Veículo:"), this);
  vehicleLabel->setBuddy(Vehicle->Box);
  form->addRow(vehicleLabel, Vehicle->Box);
  form->addRow(QString(), Vehicle->Note);
  auto* operatorLabel = new QLabel(QStringLiteral("&Operador:"), this);
  operatorLabel->setBuddy(Operator);
  form->addRow(operatorLabel, Operator);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Lead);
  layout->addLayout(form);
  layout->addLayout(Buttons(OkButton, CancelButton));
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(Vehicle->Box, Operator);
  setTabOrder(Operator, OkButton);
  setTabOrder(OkButton, CancelButton);
  Vehicle->Box->setFocus(Qt::OtherFocusReason);
  // Goes through Confirm, not straight to accept, so that a refused vehicle keeps the dialog open.
  connect(OkButton, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The operator is not checked: an empty box gives an empty name.
std::string TVehicleQuestion::OperatorName() const { return Trimmed(Operator).toStdString(); }

void TVehicleQuestion::Confirm() {
  const std::optional<std::string> vehicle = Vehicle->Taken();
  if (!vehicle) return;
  // Stored before accept(), so that whatever accept() notifies already finds the vehicle.
  AcceptedVehicle = *vehicle;
  accept();
}

// exec() runs its own event loop until the dialog ends; Escape or closing it counts as Cancelar.
// The dialog is destroyed on return, so the answer carries its own copies of both texts.
std::optional<TVehicleAnswer> AskVehicle(QWidget& window, TRequestKind kind,
                                         const std::string& operatorName) {
  TVehicleQuestion question(&window, kind, QString::fromStdString(operatorName));
  if (question.exec() != QDialog::Accepted) return std::nullopt;
  return TVehicleAnswer{question.VehicleId(), question.OperatorName()};
}

// Keeps its own copy of the record, which Save compares the boxes with however long the dialog
// stays open.
TAmendDialog::TAmendDialog(QWidget* parent, const TCalibrationRecord& record, TWriter write)
    : QDialog(parent), Original(record), Write(std::move(write)) {
  setWindowTitle(QStringLiteral("Identificar veículo"));
  Lead = new QLabel(
      QStringLiteral("Correção do registro nº %1 (%2, %3). O registro fica como está; a correção "
                     "é gravada como um novo registro, com o seu motivo.")
          .arg(QString::number(record.Id), QString::fromUtf8(RequestInPortuguese(record.Request)),
               QString::fromStdString(
                   BrazilianLocalTime(record.TimeUtcMs, record.UtcOffsetMinutes))),
      this);
  Lead->setWordWrap(true);
  Vehicle = new TVehicleField(this, QString::fromStdString(record.Vehicle));
  Operator = TextBox(this, QString::fromStdString(record.Operator));
  Note = TextBox(this, QString::fromStdString(record.Note));
  Reason = TextBox(this, QString());
  Problem = NoteLine(this);
  // Colored once, since this line never shows anything but a refusal.
  SetColor(Problem, RefusedColor);
  SaveButton = new QPushButton(QStringLiteral("Gravar correção"), this);
  CancelButton = new QPushButton(QStringLiteral("Cancelar"), this);

  auto* form = new QFormLayout;
  const auto row = [this, form](const QString& text, QWidget* box) {
    auto* label = new QLabel(text, this);
    label->setBuddy(box);
    form->addRow(label, box);
  };
  row(QStringLiteral("&Veículo:"), Vehicle->Box);
  form->addRow(QString(), Vehicle->Note);
  row(QStringLiteral("&Operador:"), Operator);
  row(QStringLiteral("O&bservação:"), Note);
  row(QStringLiteral("&Motivo:"), Reason);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Lead);
  layout->addLayout(form);
  layout->addWidget(Problem);
  layout->addLayout(Buttons(SaveButton, CancelButton));
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Wide enough for the lead to wrap into a few lines, not a column of words.
  Lead->setMinimumWidth(Lead->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 30);

  setTabOrder(Vehicle->Box, Operator);
  setTabOrder(Operator, Note);
  setTabOrder(Note, Reason);
  setTabOrder(Reason, SaveButton);
  setTabOrder(SaveButton, CancelButton);
  Vehicle->Box->setFocus(Qt::OtherFocusReason);
  Vehicle->Box->selectAll();
  connect(SaveButton, &QPushButton::clicked, this, [this] { Save(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TAmendDialog::Refuse(const QString& why, QWidget* focus) {
  Problem->setText(why);
  focus->setFocus(Qt::OtherFocusReason);
}

// Checks in order: the vehicle, whether anything changed, the reason, then the write. The first
// that fails ends the attempt, and the next press starts again with an empty amendment.
void TAmendDialog::Save() {
  // A vehicle refused below is explained in its own note, so an older problem must not remain
  // beside it.
  Problem->clear();
  TAmendment amendment;
  // A vehicle left as the record has it is no correction of it, even where it was kept before
  // vehicles were read in their one form.
  if (Vehicle->Box->text().toStdString() != Original.Vehicle) {
    const std::optional<std::string> vehicle = Vehicle->Taken();
    if (!vehicle) return;
    // Compared again in normal form: if the record has ABC-1234 and the box another spelling that
    // parses to ABC-1234, the vehicle is not counted as changed.
    if (*vehicle != Original.Vehicle) amendment.Vehicle = *vehicle;
  }
  // With "Ana" in the record, "Ana " trims to the same name and sets nothing, while an emptied box
  // sets an empty string, which counts as a change. The note below works alike.
  if (const std::string op = Trimmed(Operator).toStdString(); op != Original.Operator)
    amendment.Operator = op;
  if (const std::string note = Trimmed(Note).toStdString(); note != Original.Note)
    amendment.Note = note;
  if (!amendment.Vehicle && !amendment.Operator && !amendment.Note) {
    Refuse(QStringLiteral("Nada foi alterado: corrija o veículo, o operador ou a observação."),
           Vehicle->Box);
    return;
  }
  amendment.Reason = Trimmed(Reason).toStdString();
  // A reason of blanks alone was trimmed to nothing and is refused too.
  if (amendment.Reason.empty()) {
    Refuse(QStringLiteral("Informe o motivo da correção."), Reason);
    return;
  }
  const TRecordResult kept = Write(amendment);
  if (!kept.Recorded) return;  // the writer has said why; what was typed stays
  Written = kept.Id;
  accept();
}
