#include "WindowRecords.h"

#include <QPointer>

#include <utility>

#include "Framework.h"
#include "PortRecord.h"
#include "RecordStamp.h"

namespace {

int Index(TRequestKind kind) { return static_cast<int>(kind); }

QString Quoted(const std::string& file) {
  return QStringLiteral("\u201C%1\u201D").arg(QString::fromStdString(file));
}

}  // namespace

TWindowRecords::TWindowRecords(const TSettings& settings) : Settings(settings) {}

TWindowRecords::~TWindowRecords() {
  // The window is going, and the list with it: nothing is to read these last records again.
  disconnect(this, &TWindowRecords::Written, nullptr, nullptr);
  disconnect(this, &TWindowRecords::OutsideLimits, nullptr, nullptr);
  for (auto& waiting : Waiting) {
    if (waiting) Keep(std::move(*waiting));
  }
  for (TCalibrationRecord& r : WaitingForFigure) Keep(std::move(r));
}

std::string TWindowRecords::JournalFile() const {
  return Journal ? Journal->Path() : DefaultJournalPath();
}

TJournal& TWindowRecords::OpenJournal() {
  if (!Journal)
    Journal = std::make_unique<TJournal>(DefaultJournalPath(), "vestrel", VESTREL_VERSION);
  return *Journal;
}

TRecordResult TWindowRecords::Amend(int64_t id, const TAmendment& amendment) {
  const TRecordResult kept = OpenJournal().Amend(id, amendment);
  if (kept.Recorded) emit Written();
  return kept;
}

void TWindowRecords::Identify(TRequestKind kind, std::string vehicle, std::string operatorName) {
  NamedOperator = operatorName;
  Named[Index(kind)] = TIdentity{std::move(vehicle), std::move(operatorName)};
}

// Followed whether records are kept or not: the figure a request leaves is judged either way.
void TWindowRecords::Sent(TRequestKind kind, int value) {
  TCalibrationRecord r;
  // The workshop, the station and the operator in force when the request went out, before
  // what the operator named for it below, which wins.
  StampRecord(r, Settings);
  FillPort(r, PortName, Device);
  r.Request = kind;
  // What the operator named for this request; a finish or cancel takes its run's.
  std::optional<TIdentity> named = std::exchange(Named[Index(kind)], std::nullopt);
  if (kind == TRequestKind::Start) RunNamed = named;
  if (kind == TRequestKind::Finish || kind == TRequestKind::Cancel) named = RunNamed;
  if (named) {
    r.Vehicle = named->Vehicle;
    r.Operator = named->Operator;
  }
  // Until the device says otherwise.
  r.Outcome = TOutcome::NoAnswer;
  const bool inRun = LastStatus && IsYes(LastStatus->InManualCalibration);
  switch (kind) {
    case TRequestKind::Start:
      r.Metres = value;
      break;
    case TRequestKind::Force:
      r.PulsesPerKm = value;
      if (LastStatus) r.FigureBefore = LastStatus->CalibrationPulses;
      break;
    case TRequestKind::Finish:
      if (LastStatus) r.FigureBefore = LastStatus->CalibrationPulses;
      // The count and distance of the run being finished; a status from outside a run has
      // neither.
      if (inRun) {
        r.PulsesCounted = LastStatus->CurrentPulses;
        r.Metres = LastStatus->MetersToTravel;
      }
      if (RunStarted)
        r.RunSeconds = std::chrono::duration<double>(TClock::now() - *RunStarted).count();
      break;
    case TRequestKind::Cancel:
      break;
  }
  std::optional<TCalibrationRecord>& slot = Waiting[Index(kind)];
  // The one before went unanswered: the answer that comes now settles this one, as the
  // window's one flag a kind does.
  if (slot) Keep(std::move(*slot));
  slot = std::move(r);
}

void TWindowRecords::StatusSeen(const TSensorStatus& status) {
  LastStatus = status;
  // The device answers in order, so a status that comes after an acceptance shows what the
  // accepted request did.
  for (TCalibrationRecord& r : std::exchange(WaitingForFigure, {})) {
    r.FigureAfter = status.CalibrationPulses;
    Keep(std::move(r));
  }
}

void TWindowRecords::Settled(TRequestKind kind, TOutcome outcome) {
  if (kind == TRequestKind::Start && outcome == TOutcome::Accepted) RunStarted = TClock::now();
  if (kind == TRequestKind::Cancel || kind == TRequestKind::Finish) RunStarted.reset();
  // The run named ends as the window's does: a refused start began none.
  if (kind == TRequestKind::Cancel || kind == TRequestKind::Finish ||
      (kind == TRequestKind::Start && outcome != TOutcome::Accepted))
    RunNamed.reset();
  std::optional<TCalibrationRecord>& slot = Waiting[Index(kind)];
  // A request the window sent while recording was off, or one already written when its
  // connection ended, has nothing waiting here.
  if (!slot) return;
  TCalibrationRecord r = std::move(*slot);
  slot.reset();
  r.Outcome = outcome;
  if (outcome == TOutcome::Accepted &&
      (kind == TRequestKind::Finish || kind == TRequestKind::Force))
    WaitingForFigure.push_back(std::move(r));
  else
    Keep(std::move(r));
}

void TWindowRecords::PortOpened(const std::string& name, const std::optional<TPortInfo>& device) {
  PortName = name;
  Device = device;
}

void TWindowRecords::PortLost() {
  for (auto& waiting : Waiting) {
    if (!waiting) continue;
    waiting->Outcome = TOutcome::DeviceGone;
    Keep(std::move(*waiting));
    waiting.reset();
  }
}

void TWindowRecords::PortClosed() {
  for (auto& waiting : Waiting) {
    if (!waiting) continue;
    Keep(std::move(*waiting));
    waiting.reset();
  }
  // Accepted, with no status after: the figure it left is not known.
  for (TCalibrationRecord& r : std::exchange(WaitingForFigure, {})) Keep(std::move(r));
  LastStatus.reset();  // the next connection may reach another device
}

void TWindowRecords::Keep(TCalibrationRecord record) {
  if (record.Outcome == TOutcome::Accepted &&
      (record.Request == TRequestKind::Finish || record.Request == TRequestKind::Force)) {
    const TVerdict verdict = Judge(record, Limits);
    SetVerdict(record, verdict);
    if (verdict.Kind == TVerdictKind::Fail) {
      std::optional<int> figure = record.FigureAfter;
      if (!figure && record.Request == TRequestKind::Force) figure = record.PulsesPerKm;
      emit OutsideLimits(
          QString::fromStdString(FailedChecksText(verdict, figure, TLanguage::Portuguese)),
          record.FigureBefore);
    }
  }
  if (RecordingTurnedOff()) return;
  const TRecordResult kept = OpenJournal().Record(std::move(record));
  if (kept.Recorded) {
    emit Written();
    return;
  }
  const QString cause = CauseInPortuguese(kept.Fault, Journal->Path());
  if (!Causes.contains(cause)) Causes.append(cause);
  const bool due = !Details.isEmpty();  // the box already asked for shows this one too
  Details.append(QString::fromStdString(kept.Reason));
  if (due) return;
  QPointer<TWindowRecords> self(this);
  WhenNoBoxIsOpen([self] {
    if (self) self->ShowWarning();
  });
}

// One box for every record lost since the last one, once the outcome's box is closed.
void TWindowRecords::ShowWarning() {
  TBoxRequest box;
  box.Caption = CaptionFor(mtWarning);
  box.Type = mtWarning;
  box.Buttons = mbOK;
  box.Text = Details.size() == 1
                 ? QStringLiteral("O registro desta calibração não pôde ser guardado.")
                 : QStringLiteral("Os registros destas calibrações não puderam ser guardados.");
  box.InformativeText = Causes.join(QLatin1Char('\n')) +
                        QStringLiteral("\nO resultado mostrado pelo sensor continua valendo.");
  box.DetailedText = Details.join(QLatin1Char('\n'));
  Causes.clear();
  Details.clear();
  ShowBox(box);
}

QString TWindowRecords::CauseInPortuguese(TJournalFault fault, const std::string& file) {
  const QString f = Quoted(file);
  switch (fault) {
    case TJournalFault::NoPlace:
      return QStringLiteral("Não há pasta pessoal definida onde guardar o diário de calibrações.");
    case TJournalFault::NoFolder:
      return QStringLiteral("A pasta do diário de calibrações %1 não pôde ser criada.")
          .arg(Quoted(file.substr(0, file.find_last_of("/\\"))));
    case TJournalFault::NoPermission:
      return QStringLiteral("Não há permissão para gravar no diário de calibrações %1.").arg(f);
    case TJournalFault::DiskFull:
      return QStringLiteral("Não há espaço no disco para o diário de calibrações %1.").arg(f);
    case TJournalFault::Busy:
      return QStringLiteral(
                 "O diário de calibrações %1 ficou ocupado por outro programa por "
                 "tempo demais.")
          .arg(f);
    case TJournalFault::NotAJournal:
      return QStringLiteral(
                 "O arquivo %1 não é um diário de calibrações; ele foi deixado como "
                 "está.")
          .arg(f);
    case TJournalFault::NewerSchema:
      return QStringLiteral(
                 "O diário de calibrações %1 foi gravado por uma versão mais nova do "
                 "programa; ele foi deixado como está.")
          .arg(f);
    case TJournalFault::Damaged:
      return QStringLiteral(
                 "O diário de calibrações %1 está danificado; ele foi deixado como "
                 "está.")
          .arg(f);
    case TJournalFault::Other:
      break;
  }
  return QStringLiteral("Não foi possível gravar no diário de calibrações %1.").arg(f);
}
