// The two dialogs that name a calibration's vehicle: the question "Iniciar" and "Enviar
// Configuração" ask first where the workshop's settings say so (station.ask_vehicle), and the
// correction of a record from the records list. Both take the vehicle as the records keep it
// (records/VehicleId.h): a plate or a VIN in its one form, other short text with a warning,
// and anything else refused there and then, the dialog saying why and staying open.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "Journal.h"
#include "Record.h"

class QLabel;
class QLineEdit;
class QPushButton;

// A vehicle box and the line under it, which says as the text is typed what it is taken for
// ("Placa ABC-1234."), what a free text will be kept as, or why it cannot be kept; and, while
// the box is empty, what it takes.
class TVehicleField : public QObject {
  Q_OBJECT

 public:
  TVehicleField(QWidget* parent, const QString& text);

  QLineEdit* Box = nullptr;
  QLabel* Note = nullptr;

  // The vehicle in the form records keep, or nullopt when refused: then the line says why, the
  // box has the keyboard focus and its text is selected, to be typed over.
  std::optional<std::string> Taken();

 private:
  void Typed();
};

// "Iniciar" and "Enviar Configuração" first: the vehicle of the request, and who does it, the
// operator already filled in. Made for a barcode reader that types the code and Enter: Enter
// confirms, from either box.
class TVehicleQuestion : public QDialog {
  Q_OBJECT

 public:
  TVehicleQuestion(QWidget* parent, TRequestKind kind, const QString& operatorName);

  QLabel* Lead = nullptr;  // which request waits for the answer
  TVehicleField* Vehicle = nullptr;
  QLineEdit* Operator = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* CancelButton = nullptr;

  // Once accepted: the vehicle in its normal form and the operator as typed, trimmed.
  const std::string& VehicleId() const { return AcceptedVehicle; }
  std::string OperatorName() const;

 private:
  void Confirm();
  std::string AcceptedVehicle;
};

struct TVehicleAnswer {
  std::string Vehicle;
  std::string Operator;
};

// Asks over the window and waits for the answer; nullopt when the operator cancelled.
std::optional<TVehicleAnswer> AskVehicle(QWidget& window, TRequestKind kind,
                                         const std::string& operatorName);

// "Identificar veículo…" in the records list: a correction of one record's vehicle, operator
// or note, with its reason. The original stays as it was; the correction is a record of its
// own, which write adds to the journal. A correction that changes nothing, or gives no reason,
// is not written: the dialog says so and stays open, as it does when write fails.
class TAmendDialog : public QDialog {
  Q_OBJECT

 public:
  using TWriter = std::function<TRecordResult(const TAmendment&)>;
  TAmendDialog(QWidget* parent, const TCalibrationRecord& record, TWriter write);

  QLabel* Lead = nullptr;  // the record corrected
  TVehicleField* Vehicle = nullptr;
  QLineEdit* Operator = nullptr;
  QLineEdit* Note = nullptr;
  QLineEdit* Reason = nullptr;
  QLabel* Problem = nullptr;  // why nothing was written: no reason, nothing changed
  QPushButton* SaveButton = nullptr;
  QPushButton* CancelButton = nullptr;

  // The correction's own record once written; 0 before.
  int64_t WrittenId() const { return Written; }

 private:
  void Save();
  void Refuse(const QString& why, QWidget* focus);

  TCalibrationRecord Original;
  TWriter Write;
  int64_t Written = 0;
};
