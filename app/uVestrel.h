// The operator window: opening and closing the port, the operator's requests, the status poll
// and what the device's replies do to the window.
#pragma once

#include <QFont>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "CommPort.h"
#include "Commands.h"
#include "PortList.h"
#include "Receiver.h"
#include "Reconnect.h"
#include "SerialPoll.h"
#include "Settings.h"

class QComboBox;
class QEventLoop;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TPortBox;
class TWindowRecords;
class TServerSync;
enum class TOutcome;
enum class TRequestKind;

class TFormAplicacao : public QWidget {
  Q_OBJECT

 public:
  explicit TFormAplicacao(QWidget* parent = nullptr);
  ~TFormAplicacao() override;

  // Controls, under the names every part of the window refers to, with what each shows. Where
  // they sit is uVestrelLayout.cpp's.
  QGroupBox* GroupBox1 = nullptr;        // "Configuração da porta serial"
  QComboBox* PortaComCombo = nullptr;    // the port's name: "COM1" to "COM14", or typed
  QPushButton* Button2 = nullptr;        // "Abrir", "Fechar" while the port is open
  QPushButton* Button1 = nullptr;        // "Sair"
  QPushButton* Button4 = nullptr;        // "Finalizar"
  QPushButton* Button3 = nullptr;        // "Iniciar"
  QPushButton* Button5 = nullptr;        // "Parar"
  QLabel* Label1 = nullptr;              // empty; "Aguardando o adaptador…" while it waits
  QGroupBox* GroupBox2 = nullptr;        // "Configuração da calibração manual"
  QLabel* Label2 = nullptr;              // "Quantidade de metros a percorrer:"
  QLineEdit* Edit1 = nullptr;            // metres of a run, "20" at start
  QGroupBox* GroupBox3 = nullptr;        // "Status da calibração"
  QLabel* Label5 = nullptr;              // "Sensor configurado como hodometro:"
  QLabel* Label3 = nullptr;              //   its value: "Sim" or "Não"
  QLabel* Label8 = nullptr;              // "Sensor já calibrado:"
  QLabel* Label4 = nullptr;              //   its value: "Sim" or "Não"
  QLabel* Label6 = nullptr;              // "Quantidade pulsos calibração:"
  QLabel* Label7 = nullptr;              //   its value
  QLabel* Label9 = nullptr;              // "Em calibração manual:"
  QLabel* Label10 = nullptr;             //   its value: "Sim" or "Não"
  QLabel* Label14 = nullptr;             // "Quantidade de pulsos atual:"
  QLabel* Label11 = nullptr;             //   its value
  QLabel* Label15 = nullptr;             // "Quantidade de metros a percorrer:"
  QLabel* Label12 = nullptr;             //   its value, then "  (em metros)"
  QLabel* Label16 = nullptr;             // "Tempo limite para executar a calibração:"
  QLabel* Label13 = nullptr;             //   its value, then "  (em segundos)"
  QGroupBox* GroupBox4 = nullptr;        // "Forçar calibração"
  QLabel* Label17 = nullptr;             // "Quantidade de pulsos por Km:"
  QLineEdit* Edit2 = nullptr;            // pulses per km of a forced configuration, "0" at start
  QPushButton* Button6 = nullptr;        // "Enviar Configuração"
  QTimer* TimerPollingSerial = nullptr;  // runs while the port is open; SerialPoll sets its pace
  QTimer* TimerPolling = nullptr;        // the status request, every second while open
  TPortBox* PortList = nullptr;          // PortaComCombo's found ports, and the port monitor

  // State. The one port lives as long as the window; the flags are the window's record of the
  // connection and of the operator requests the device has not yet answered.
  std::unique_ptr<TCommPort> Port;
  bool PortOpen = false;
  bool StartPending = false;
  bool StopPending = false;
  bool FinishPending = false;
  bool ForcedConfigPending = false;
  TFrameReceiver Receiver;
  // Between a lost link and the adapter's return.
  std::unique_ptr<TReconnect> Reconnect;

  // Event handlers. They may throw (port errors, bad numbers); the framework runs each one
  // inside its error report, so call them through Invoke.
  void FormCreate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void TimerPollingTimer();
  void TimerPollingSerialTimer();

  using THandler = void (TFormAplicacao::*)();
  // What called a handler, which decides what a port error does in it (Invoke).
  enum class TOrigin {
    Click,  // the operator: a button, or the window opening or closing
    Tick,   // a timer: the status request or the serial poll
  };
  // Runs a handler as the framework dispatches it, inside the error report. A port that is
  // lost (any port error in a tick; a write that finds the device gone in a click) stops
  // polling and closes the connection, with one report, and the window then waits for the
  // adapter to come back (Reconnect). False when it did not finish.
  bool Invoke(THandler handler, TOrigin origin = TOrigin::Click);

  // The name of the port a port error refers to, as the operator gave it.
  std::string ReportedPortName() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Where the keyboard focus goes when the control holding it is disabled.
  bool focusNextPrevChild(bool next) override;

 private:
  void BuildLayout();
  std::array<QLabel*, 7> ValueLabels() const;  // the status group's values
  void OpenPort(const std::string& name);
  void StopAfterPortFailure();
  void ClosePort();
  void ShowClosedState();
  void PortsChanged(const TPortChanges& changes);
  void DeviceRemoved();
  bool InRun() const;
  bool ConfirmLeavingRun(const QString& question, const QString& leave);
  void AwaitCancelAnswer();

  void HandleReply(const TRxFrame& frame);
  void ShowStatus(const TSensorStatus& s);
  bool Settle(bool& pendingFlag, TRequestKind kind, TOutcome outcome);
  void SettleLeavingCancel(TOutcome outcome);
  void HandleAccepted();
  void HandleRefused();
  void EnterRunInProgress();
  void LeaveRun();
  void ReenableForcedConfig();
  bool VehicleNamed(TRequestKind kind);

  bool IconApplied = false;   // asked for once the window is first painted
  bool CloseRefused = false;  // the operator kept the window open at FormClose's question
  // While the window, on its way out of a run, waits for the device's answer to its cancel.
  QEventLoop* LeavingWait = nullptr;
  // What the port list knew of the open port's device when it opened, if it was listed.
  std::optional<TPortInfo> OpenDevice;
  // Declared after Port, so that even the destructor stops watching the port before the port
  // closes its handle.
  std::unique_ptr<TSerialPoll> SerialPoll;
  // The workshop's settings, read once at start-up; the records go by them too.
  TSettings Settings;
  std::unique_ptr<TWindowRecords> Records;  // what each request became, for the journal
  // The records sent to the workshop's server, where the settings name one; else none.
  std::unique_ptr<TServerSync> ServerSync;
};

// The one main window of the running program.
extern TFormAplicacao* FormAplicacao;

// The face every control is drawn in, group titles and their contents in its bold.
QFont WindowFont();
