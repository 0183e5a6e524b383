// The window's calibration records: each operator request that reached the device, kept in the
// journal once its outcome is known, with the figures the status records showed around it and
// the port and adapter the window opened (records/PortRecord.h, as vestrel-cli fills them). The
// window calls one hook at each point where that is decided (the port opened, a request sent, a
// status shown, an answer, the port lost or closed); nothing here reads the window or touches
// its controls, and a journal that cannot be written costs the record, never the outcome: the
// window's own box for it comes first, then one warning box.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Journal.h"
#include "PortList.h"
#include "Record.h"
#include "Verdict.h"

class TSettings;

class TWindowRecords : public QObject {
  Q_OBJECT

 public:
  // Touches no file: the journal is opened when the first record is written. The settings are
  // the window's, read at its start-up; what they say goes into every record.
  explicit TWindowRecords(const TSettings& settings);
  // What still waits for its outcome is written as unanswered, without a box: the window is
  // going.
  ~TWindowRecords() override;

  // The port opened under name, the machine's listing of it (device) as the window found it
  // then, or nothing where it is not listed; every request from now on names both.
  void PortOpened(const std::string& name, const std::optional<TPortInfo>& device);
  // The vehicle and operator the operator gave for the next request of that kind (a start or a
  // forced configuration). A start's go on to its run's finish and cancel.
  void Identify(TRequestKind kind, std::string vehicle, std::string operatorName);
  // Who was named last, for the next question; empty before any.
  const std::string& LastOperator() const { return NamedOperator; }
  // A request went out: value is a start's metres or a forced configuration's pulses per km.
  void Sent(TRequestKind kind, int value = 0);
  // A status record was shown.
  void StatusSeen(const TSensorStatus& status);
  // The device's answer settled the window's pending request of that kind.
  void Settled(TRequestKind kind, TOutcome outcome);
  // The port was lost: what waits for an answer is recorded as the device gone. Then closed.
  void PortLost();
  // The port closed (the operator, the window closing, or after a loss): what still waits for
  // an answer gets none on this connection, and what waits for its figure after goes without.
  void PortClosed();

  // The workshop's limits every accepted finish and forced figure is judged by, once its figure
  // after is known (none: each is not_judged).
  void SetLimits(TLimits limits) { Limits = std::move(limits); }
  const TLimits& LimitsInForce() const { return Limits; }

  // Where the records go (and the list reads them).
  std::string JournalFile() const;
  // A correction of record id, added to that journal (Written when it was). Never throws.
  TRecordResult Amend(int64_t id, const TAmendment& amendment);

  // Why a journal could not be used, in the operator's words: one sentence naming the file.
  static QString CauseInPortuguese(TJournalFault fault, const std::string& file);

 signals:
  void Written();  // a record was added
  // A figure the sensor took fails the limits: the failed checks in Portuguese, and the figure
  // before it, when known. Emitted before its record is written.
  void OutsideLimits(const QString& failedChecks, std::optional<int> figureBefore);

 private:
  using TClock = std::chrono::steady_clock;

  struct TIdentity {
    std::string Vehicle;
    std::string Operator;
  };

  TJournal& OpenJournal();
  void Keep(TCalibrationRecord record);
  void ShowWarning();

  const TSettings& Settings;
  std::unique_ptr<TJournal> Journal;
  TLimits Limits;

  // The port last opened, which the requests sent on it name: kept after it closes, as a
  // close that fails may leave it open.
  std::string PortName;
  std::optional<TPortInfo> Device;

  // The request of each kind sent and not yet answered, at most one: a request sent again
  // before its answer came takes the place of the one before.
  std::optional<TCalibrationRecord> Waiting[4];
  // Accepted finishes and forced configurations, until the first status after them.
  std::vector<TCalibrationRecord> WaitingForFigure;
  std::optional<TSensorStatus> LastStatus;       // on this connection
  std::optional<TClock::time_point> RunStarted;  // the accepted start of the run going
  // What the operator named for the next start and forced configuration, and for the run the
  // window started last, until its finish or cancel is answered.
  std::optional<TIdentity> Named[4];
  std::optional<TIdentity> RunNamed;
  std::string NamedOperator;

  // Records not kept since the last warning, for one box.
  QStringList Causes;
  QStringList Details;  // a warning is due while this holds any
};
