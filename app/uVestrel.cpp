// The operator window at work: its handlers, the status poll and what the device's replies do.
#include "uVestrel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "Frame.h"
#include "Framework.h"
#include "LimitsWarning.h"
#include "PortBox.h"
#include "PortFailure.h"
#include "Program.h"
#include "RecordsDialog.h"
#include "ServerSync.h"
#include "VehicleDialogs.h"
#include "WindowRecords.h"

TFormAplicacao* FormAplicacao = nullptr;

namespace {

const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);

const QString PortNotOpenText = QStringLiteral("Porta serial não está aberta.");
// Beside the port box while the window waits for a lost adapter: the port is closed, but not
// for good.
const QString WaitingText = QStringLiteral("Aguardando o adaptador…");
// Added to the report of a lost link: the operator need not open the port again, and must not
// take the sensor's run for ended.
const QString ReconnectsText = QStringLiteral(
    "Quando o adaptador voltar, a janela se reconecta sozinha; o sensor pode continuar em "
    "calibração.");

// What one tick reads, counted so that a wake that brought nothing can be told apart.
struct TCountingPort {
  TCommPort& Port;
  uint32_t BytesRead = 0;
  uint32_t BytesAvailable() { return Port.BytesAvailable(); }
  uint8_t ReadByte() {
    ++BytesRead;
    return Port.ReadByte();
  }
};

// The status poll rewrites the same captions every second; an unchanged one is left alone. The
// value labels keep the size the layout gives them, wide enough for any value.
void SetCaption(QLabel* label, const QString& text) {
  if (label->text() == text) return;
  label->setText(text);
}

// The colour of an enabled label only: a value shown while the link is lost is disabled, and
// must then look greyed as any disabled label does, green or red as it was.
void SetFontColor(QLabel* label, const QColor& color) {
  if (label->palette().color(QPalette::Active, QPalette::WindowText) == color) return;
  QPalette pal = label->palette();
  pal.setColor(QPalette::Active, QPalette::WindowText, color);
  pal.setColor(QPalette::Inactive, QPalette::WindowText, color);
  label->setPalette(pal);
}

void ShowYesNo(QLabel* label, uint8_t flag) {
  if (IsYes(flag)) {
    SetCaption(label, QStringLiteral("Sim"));
    SetFontColor(label, Green);
  } else {
    SetCaption(label, QStringLiteral("Não"));
    SetFontColor(label, Red);
  }
}

}  // namespace

TFormAplicacao::TFormAplicacao(QWidget* parent) : QWidget(parent) {
  BuildLayout();
  Records = std::make_unique<TWindowRecords>(Settings);
  InstallRecordsMenu(*this, *Records);
  InstallLimitsWarning(*Records);
  SerialPoll = std::make_unique<TSerialPoll>(*TimerPollingSerial, [this] {
    Invoke(&TFormAplicacao::TimerPollingSerialTimer, TOrigin::Tick);
  });

  connect(Button1, &QPushButton::clicked, this, [this] { Invoke(&TFormAplicacao::Button1Click); });
  connect(Button2, &QPushButton::clicked, this, [this] { Invoke(&TFormAplicacao::Button2Click); });
  connect(Button3, &QPushButton::clicked, this, [this] { Invoke(&TFormAplicacao::Button3Click); });
  connect(Button4, &QPushButton::clicked, this, [this] { Invoke(&TFormAplicacao::Button4Click); });
  connect(Button5, &QPushButton::clicked, this, [this] { Invoke(&TFormAplicacao::Button5Click); });
  connect(Button6, &QPushButton::clicked, this, [this] { Invoke(&TFormAplicacao::Button6Click); });
  connect(TimerPolling, &QTimer::timeout, this,
          [this] { Invoke(&TFormAplicacao::TimerPollingTimer, TOrigin::Tick); });

  Reconnect = std::make_unique<TReconnect>(
      [this](const std::string& name) {
        OpenPort(name);
        // The name it has now, which may not be the one it was lost under.
        PortaComCombo->setEditText(QString::fromStdString(name));
      },
      // Asked at once: the run the device kept counting is on screen without a second's wait.
      [this] { Invoke(&TFormAplicacao::TimerPollingTimer, TOrigin::Tick); },
      [](const ECommError& failure, const std::string& name) { ReportPortError(failure, name); },
      [this]() -> const std::vector<TPortInfo>& { return PortList->Ports(); });
  Reconnect->OnWaitShown([this](bool waiting) {
    Label1->setText(waiting ? WaitingText : QString());
    Label1->adjustSize();  // where it sits stays; its width follows the text, as a caption's
  });
  // The operator choosing or typing a port takes over from the wait; the window's own changes
  // to the text do not. Connected for as long as the wait lives: the controls outlive it while
  // the window goes, and the box still signals as it loses the focus.
  TReconnect* wait = Reconnect.get();
  connect(PortaComCombo, &QComboBox::activated, wait, &TReconnect::End);
  connect(PortaComCombo->lineEdit(), &QLineEdit::textEdited, wait, &TReconnect::End);
  connect(PortList, &TPortBox::Changed, wait,
          [this](const TPortChanges& changes) { PortsChanged(changes); });

  FormAplicacao = this;
  Invoke(&TFormAplicacao::FormCreate);
}

TFormAplicacao::~TFormAplicacao() {
  if (FormAplicacao == this) FormAplicacao = nullptr;
}

std::string TFormAplicacao::ReportedPortName() const {
  return Port ? Port->PortName : std::string();
}

// A port error inside a tick means the device has gone (unplugged adapter, hung-up line), and
// so does a click's write that finds it gone. Both timers would otherwise meet it again every
// tick, each in a box of its own; instead polling stops, the connection closes as "Fechar"
// would, and the error is reported once. Any other failure of a click is reported and the
// connection kept: the operator may try again.
bool TFormAplicacao::Invoke(THandler handler, TOrigin origin) {
  bool portLost = false;
  ECommError failure{};
  const bool finished = RunGuarded(
      [&] {
        try {
          (this->*handler)();
        } catch (const ECommError& e) {
          if (origin != TOrigin::Tick && !(e.Code == ceWrite && IsDeviceGone(e))) throw;
          portLost = true;
          failure = e;
        }
      },
      [this] { return ReportedPortName(); });
  if (!portLost) return finished;
  const std::string portName = ReportedPortName();
  Records->PortLost();
  StopAfterPortFailure();
  ReportPortError(failure, portName, Reconnect->Waiting() ? ReconnectsText : QString());
  return false;
}

// The values on screen are the lost device's last: greyed until a status record brings fresh
// ones. The wait for the adapter begins before the report opens its box, so that the adapter's
// return is taken while the operator reads it.
void TFormAplicacao::StopAfterPortFailure() {
  TimerPollingSerial->stop();
  TimerPolling->stop();
  try {
    ClosePort();
  } catch (const ECommError&) {
    // The error already in hand is the one worth reporting; ClosePort has shown the window
    // as the port now is.
  }
  if (Port->Opened) return;  // still held: nothing to wait for
  ShowClosedState();
  for (QLabel* value : ValueLabels()) value->setEnabled(false);
  // A cancel on the way out gets no answer from a device that has gone.
  if (LeavingWait != nullptr) LeavingWait->quit();
  Reconnect->Begin(Port->PortName, OpenDevice);
}

// Drivers that never fail the read of an adapter that was pulled out leave the monitor's word
// as the only sign that the device has gone; it ends the session as a failed tick would.
void TFormAplicacao::PortsChanged(const TPortChanges& changes) {
  const bool ours =
      PortOpen && OpenDevice &&
      std::any_of(changes.Removed.begin(), changes.Removed.end(),
                  [this](const TPortInfo& gone) { return gone.Path == OpenDevice->Path; });
  if (!ours) {
    Reconnect->PortsChanged(changes);
    return;
  }
  // The report's box holds this call; the wait it begins hears the rest of the news meanwhile.
  QMetaObject::invokeMethod(
      this, [this, changes] { Reconnect->PortsChanged(changes); }, Qt::QueuedConnection);
  Invoke(&TFormAplicacao::DeviceRemoved, TOrigin::Tick);
}

void TFormAplicacao::DeviceRemoved() { throw DeviceRemovedFailure(); }

// Every way the port closes comes here. A close that fails may still have released the port
// (Linux always releases the descriptor); the window then shows it closed, so that "Abrir"
// works again, and the failure is reported by whoever called.
void TFormAplicacao::ClosePort() {
  SerialPoll->Stop();
  Records->PortClosed();
  if (!Port->Opened) return;
  try {
    Port->Close();
  } catch (const ECommError&) {
    if (!Port->Opened && PortOpen) ShowClosedState();
    throw;
  }
}

// A control disabled while it has the keyboard focus hands the focus on through here: Qt asks
// for the next control in the tab chain, which is the wrong heir. At the start of a run it is
// the metres box, whose cursor then blinks for the whole run, repainting the box twice a
// second; after "Finalizar" it is "Iniciar", where a stray space bar starts another run. The
// window itself takes the focus instead: it shows no cursor, no key does anything there, and
// Tab from it walks the enabled controls in order from the first, as in a window just opened.
bool TFormAplicacao::focusNextPrevChild(bool next) {
  const QWidget* holder = focusWidget();
  if (holder != nullptr && holder != this && !holder->isEnabled()) {
    setFocus(Qt::OtherFocusReason);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void TFormAplicacao::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!IconApplied) {
    IconApplied = true;
    // Queued, so that the first frame reaches the screen before the images are decoded.
    QMetaObject::invokeMethod(this, &ApplyApplicationIcon, Qt::QueuedConnection);
  }
}

void TFormAplicacao::closeEvent(QCloseEvent* event) {
  // A failed close of the port abandons the closing: the window stays and the error is shown;
  // so does the operator's Cancel at the question about a run.
  if (Invoke(&TFormAplicacao::FormClose) && !CloseRefused)
    event->accept();
  else
    event->ignore();
}

std::array<QLabel*, 7> TFormAplicacao::ValueLabels() const {
  return {Label3, Label4, Label7, Label10, Label11, Label12, Label13};
}

void TFormAplicacao::FormCreate() {
  Settings = LoadWindowSettings();
  if (const std::string url = TServerSync::NamedUrl(Settings); !url.empty())
    ServerSync = std::make_unique<TServerSync>(*this, Settings, *Records, url);
  Port = std::make_unique<TCommPort>();
  for (QLabel* value : ValueLabels()) SetCaption(value, QString());
}

namespace {
const QString LeaveRunQuestion =
    QStringLiteral("Há uma calibração manual em andamento. Deseja cancelá-la e %1?");
const QString AndQuit = QStringLiteral("sair");
const QString AndClose = QStringLiteral("fechar a porta");
// The question's answers in its own words: an OK and a Cancel would leave the operator to guess
// which one cancels the run.
const QString CancelAndQuit = QStringLiteral("Cancelar calibração e sair");
const QString CancelAndClose = QStringLiteral("Cancelar calibração e fechar");
const QString KeepRunning = QStringLiteral("Continuar calibração");
// How long the way out waits for the device to answer its cancel.
constexpr int CancelAnswerMs = 1000;
}  // namespace

void TFormAplicacao::FormClose() {
  CloseRefused = !ConfirmLeavingRun(LeaveRunQuestion.arg(AndQuit), CancelAndQuit);
  if (CloseRefused) return;
  Reconnect->End();
  ClosePort();
}

// What the window shows as a run: the run-in-progress state, "Parar" on.
bool TFormAplicacao::InRun() const { return Port->Opened && Button5->isEnabled(); }

// Leaving a run behind would keep the sensor counting, and refusing the next start, with no one
// the wiser; so the operator is asked, and `leave` cancels the run on the way out. Its answer
// is awaited a moment, so that the record says what the device did; whatever has not come by
// then is left behind: the port closes, and no request is left pending for a later answer to
// settle. Escape, and the second button, keep the run going. True when the window may go on.
bool TFormAplicacao::ConfirmLeavingRun(const QString& question, const QString& leave) {
  // Already on the way out (the window's close box during the wait): that way goes on alone.
  if (LeavingWait != nullptr) return false;
  if (!InRun()) return true;
  TBoxRequest box;
  box.Caption = CaptionFor(mtInformation);
  box.Text = question;
  box.Type = mtInformation;
  box.Buttons = mbOKCancel;
  box.OkText = leave;
  box.CancelText = KeepRunning;
  if (ShowBox(box) == mrCancel) return false;
  // A tick nested in the question may have lost the device meanwhile.
  if (!Port->Opened) return true;
  try {
    SendRequest(*Port, OneByteRequest(SubStop));
  } catch (const ECommError&) {
    // Best effort: the operator has chosen to leave, and a port that fails now has nothing
    // more to offer.
    return true;
  }
  StopPending = true;
  Records->Sent(TRequestKind::Cancel);
  AwaitCancelAnswer();
  // Unanswered by now: the port's closing records it so.
  StopPending = false;
  return true;
}

// The answer comes through the serial poll, so the event loop runs meanwhile; the operator's
// clicks and keys wait, the window being on its way out. The answer settles the cancel without
// a box of its own (HandleAccepted, HandleRefused) and ends the wait, as does a lost device.
void TFormAplicacao::AwaitCancelAnswer() {
  QEventLoop wait;
  QTimer::singleShot(CancelAnswerMs, &wait, &QEventLoop::quit);
  LeavingWait = &wait;
  wait.exec(QEventLoop::ExcludeUserInputEvents);
  LeavingWait = nullptr;
}

// "Sair": what closing the window does, then the end.
void TFormAplicacao::Button1Click() {
  FormClose();
  if (CloseRefused) return;
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// Opens the port under this name with the fixed line, and shows the window open.
void TFormAplicacao::OpenPort(const std::string& name) {
  // Listed first, if the box has not yet looked: what the port is decides what a return of its
  // adapter looks like.
  PortList->Start();
  Port->SetPortName(name);
  Port->SetBaudRate(LineBaudRate);
  Port->SetByteSize(LineByteSize);
  Port->SetParity(LineParity);
  Port->SetStopBits(LineStopBits);
  Port->Open();
  const TPortInfo* listed = FindListed(PortList->Ports(), name);
  OpenDevice = listed != nullptr ? std::optional<TPortInfo>(*listed) : std::nullopt;
  Records->PortOpened(name, OpenDevice);
  PortOpen = true;
  TimerPollingSerial->start();
  SerialPoll->Start(*Port);
  Button2->setText(QStringLiteral("Fechar"));
  Button3->setEnabled(true);
  PortaComCombo->setEnabled(false);
  Edit2->setEnabled(true);
  Button6->setEnabled(true);
  TimerPolling->start();
}

// "Abrir" / "Fechar"
void TFormAplicacao::Button2Click() {
  if (!PortOpen) {
    Reconnect->End();
    OpenPort(PortaComCombo->currentText().toStdString());
  } else {
    if (!ConfirmLeavingRun(LeaveRunQuestion.arg(AndClose), CancelAndClose)) return;
    // A device lost during the question is not to be reopened behind the operator's back.
    Reconnect->End();
    ClosePort();
    ShowClosedState();
  }
}

void TFormAplicacao::ShowClosedState() {
  PortOpen = false;
  Button2->setText(QStringLiteral("Abrir"));
  TimerPollingSerial->stop();
  TimerPolling->stop();
  Button3->setEnabled(false);
  Button4->setEnabled(false);
  Button5->setEnabled(false);
  PortaComCombo->setEnabled(true);
  Edit2->setEnabled(false);
  Button6->setEnabled(false);
}

// With the workshop's station.ask_vehicle on, the vehicle of the request is asked before anything
// else, the operator already filled in; Cancel sends nothing. A device lost while the question
// was open has been reported already: there is nothing left to send through. Off, nothing is
// asked and nothing changes.
bool TFormAplicacao::VehicleNamed(TRequestKind kind) {
  if (!Settings.Flag("station.ask_vehicle")) return true;
  const bool wasOpen = Port->Opened;
  const std::string& last = Records->LastOperator();
  const std::optional<TVehicleAnswer> answer =
      AskVehicle(*this, kind, last.empty() ? Settings.Text("station.operator") : last);
  if (!answer || (wasOpen && !Port->Opened)) return false;
  Records->Identify(kind, answer->Vehicle, answer->Operator);
  return true;
}

// "Iniciar"
void TFormAplicacao::Button3Click() {
  if (!VehicleNamed(TRequestKind::Start)) return;
  if (!Port->Opened) {
    MessageDlg(PortNotOpenText, mtError, mbOK);
    return;
  }
  const int32_t metres = StrToInt(Edit1->text());
  if (metres < MinRunMetres || metres > MaxRunMetres) {
    MessageDlg(QStringLiteral("Erro na quantidade de metros percorridos (10 até 2000 metros)."),
               mtError, mbOK);
    return;
  }
  if (RunRefusedByLimits(metres, Records->LimitsInForce())) return;
  SendRequest(*Port, StartManualRequest(static_cast<uint16_t>(metres)));
  StartPending = true;
  Records->Sent(TRequestKind::Start, metres);
}

// "Finalizar"
void TFormAplicacao::Button4Click() {
  if (!Port->Opened) return;
  SendRequest(*Port, OneByteRequest(SubFinish));
  // Only once the request is out: a flag left by a failed write would let the next,
  // unrelated acceptance report a calibration the device never received.
  FinishPending = true;
  Records->Sent(TRequestKind::Finish);
}

// "Parar"
void TFormAplicacao::Button5Click() {
  if (!Port->Opened) return;
  SendRequest(*Port, OneByteRequest(SubStop));
  StopPending = true;  // after the write, as "Finalizar" does
  Records->Sent(TRequestKind::Cancel);
}

// "Enviar Configuração"
void TFormAplicacao::Button6Click() {
  if (!VehicleNamed(TRequestKind::Force)) return;
  if (!Port->Opened) {
    MessageDlg(PortNotOpenText, mtError, mbOK);
    return;
  }
  if (MessageDlg(QStringLiteral("Deseja enviar uma configuração forçada ?"), mtInformation,
                 mbOKCancel) == mrCancel)
    return;
  // A nested tick may have lost the device while the confirmation was open; that loss has been
  // reported once already, and there is nothing left to send through.
  if (!Port->Opened) return;
  const int32_t pulses = StrToInt(Edit2->text());
  if (pulses == 0) {
    MessageDlg(QStringLiteral("Erro na quantidade de pulsos por Km, não pode ser zero."), mtError,
               mbOK);
    return;
  }
  // Two bytes on the wire: anything outside them would be sent truncated.
  if (pulses < MinPulsesPerKm || pulses > MaxPulsesPerKm) {
    MessageDlg(QStringLiteral("Erro na quantidade de pulsos por Km (1 até 65535)."), mtError, mbOK);
    return;
  }
  SendRequest(*Port, ForcedConfigRequest(static_cast<uint16_t>(pulses)));
  ForcedConfigPending = true;
  Records->Sent(TRequestKind::Force, pulses);
}

void TFormAplicacao::TimerPollingTimer() {
  if (!Port->Opened) return;
  SendRequest(*Port, OneByteRequest(SubStatus));
}

void TFormAplicacao::TimerPollingSerialTimer() {
  // A local copy: boxes opened while handling it run nested ticks that refill the receiver.
  TRxFrame frame;
  TCountingPort port{*Port};
  const bool taken = RxTick(Receiver, port, frame);
  SerialPoll->TickDone(taken, port.BytesRead != 0);
  if (taken) HandleReply(frame);
}

void TFormAplicacao::HandleReply(const TRxFrame& frame) {
  switch (frame.Result) {
    case RspStatus: {
      TSensorStatus status;
      // Shorter records, or ones that answer something else, change nothing.
      if (DecodeStatus(frame.Payload, frame.Length, status)) {
        Records->StatusSeen(status);
        ShowStatus(status);
      }
      break;
    }
    case RspAccepted:
      HandleAccepted();
      break;
    case RspRefused:
      HandleRefused();
      break;
    default:
      break;
  }
}

void TFormAplicacao::ShowStatus(const TSensorStatus& s) {
  // Fresh values: no longer greyed, if the link was lost before.
  for (QLabel* value : ValueLabels()) value->setEnabled(true);
  ShowYesNo(Label3, s.IsOdometer);
  ShowYesNo(Label4, s.IsCalibrated);
  SetCaption(Label7, IntToStr(s.CalibrationPulses));
  ShowYesNo(Label10, s.InManualCalibration);
  if (IsYes(s.InManualCalibration)) EnterRunInProgress();
  SetCaption(Label11, IntToStr(s.CurrentPulses));
  SetCaption(Label12, IntToStr(s.MetersToTravel) + QStringLiteral("  (em metros)"));
  SetCaption(Label13, IntToStr(s.TimeLimitSeconds) + QStringLiteral("  (em segundos)"));
}

// The control changes of a reply are the open connection's; a closed window keeps its own.
void TFormAplicacao::EnterRunInProgress() {
  if (!PortOpen) return;
  Button3->setEnabled(false);
  Button4->setEnabled(true);
  Button5->setEnabled(true);
  Edit2->setEnabled(false);
  Button6->setEnabled(false);
}

// Every outcome that ends a run gives "Iniciar" back before its box opens.
void TFormAplicacao::LeaveRun() {
  if (!PortOpen) return;
  Button3->setEnabled(true);
  Button4->setEnabled(false);
  Button5->setEnabled(false);
}

// ... and the forced configuration only once the operator has closed the box.
void TFormAplicacao::ReenableForcedConfig() {
  // A nested tick may have lost the device while the box was open and closed the connection.
  if (!PortOpen) return;
  Edit2->setEnabled(true);
  Button6->setEnabled(true);
}

// One answer settles every pending request, in the order start, stop, finish, forced
// configuration. Each request's flag is cleared before its box opens: replies handled by ticks
// nested in the box's modal loop then find it clear and cannot settle the same request twice.
// Flags are tested one at a time, so a request settled by a nested tick is not repeated here
// either. The answer settles its requests even when the device was lost while an earlier
// request's box was open: left pending, a request the device had already answered would be
// settled again by an unrelated answer after the port is opened again.
bool TFormAplicacao::Settle(bool& flag, TRequestKind kind, TOutcome outcome) {
  if (!flag) return false;
  flag = false;
  Records->Settled(kind, outcome);
  return true;
}

// The cancel sent on the way out of a run: recorded, and the way out goes on.
void TFormAplicacao::SettleLeavingCancel(TOutcome outcome) {
  if (LeavingWait != nullptr && Settle(StopPending, TRequestKind::Cancel, outcome))
    LeavingWait->quit();
}

void TFormAplicacao::HandleAccepted() {
  if (Settle(StartPending, TRequestKind::Start, TOutcome::Accepted)) {
    EnterRunInProgress();
  }
  // The cancel of a way out clears the flag first, and goes without a box.
  SettleLeavingCancel(TOutcome::Accepted);
  if (Settle(StopPending, TRequestKind::Cancel, TOutcome::Accepted)) {
    LeaveRun();
    MessageDlg(QStringLiteral("Calibração do sensor cancelada pelo usuário."), mtWarning, mbOK);
    ReenableForcedConfig();
  }
  if (Settle(FinishPending, TRequestKind::Finish, TOutcome::Accepted)) {
    LeaveRun();
    MessageDlg(QStringLiteral("Sensor hodometro calibrado com sucesso."), mtInformation, mbOK);
    ReenableForcedConfig();
  }
  if (Settle(ForcedConfigPending, TRequestKind::Force, TOutcome::Accepted)) {
    MessageDlg(QStringLiteral("Configuração forçada configurada com sucesso."), mtInformation,
               mbOK);
  }
}

void TFormAplicacao::HandleRefused() {
  if (Settle(StartPending, TRequestKind::Start, TOutcome::Refused)) {
    LeaveRun();
    MessageDlg(QStringLiteral("Erro ao iniciar a calibração manual, verifique se o sensor de "
                              "hodometro esta configurado."),
               mtError, mbOK);
    ReenableForcedConfig();
  }
  // The cancel of a way out clears the flag first, and goes without a box.
  SettleLeavingCancel(TOutcome::Refused);
  if (Settle(StopPending, TRequestKind::Cancel, TOutcome::Refused)) {
    LeaveRun();
    MessageDlg(QStringLiteral("Erro ao enviar o comando de parar."), mtError, mbOK);
    ReenableForcedConfig();
  }
  if (Settle(FinishPending, TRequestKind::Finish, TOutcome::Refused)) {
    LeaveRun();
    MessageDlg(QStringLiteral("Erro ao calibrar o sensor, não houve contagem de pulsos."), mtError,
               mbOK);
    ReenableForcedConfig();
  }
  if (Settle(ForcedConfigPending, TRequestKind::Force, TOutcome::Refused)) {
    MessageDlg(QStringLiteral("Erro ao enviar a configuração do sensor forçada."), mtError, mbOK);
  }
}
