// The operator window: opening and closing the port, the operator's requests, the status poll
// and what the device's replies do to the window.
#pragma once

#include <QFont>
#include <QWidget>

#include <memory>
#include <string>

#include "CommPort.h"
#include "Commands.h"
#include "Receiver.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSocketNotifier;
class QTimer;

class TFormAplicacao : public QWidget {
  Q_OBJECT

 public:
  explicit TFormAplicacao(QWidget* parent = nullptr);
  ~TFormAplicacao() override;

  // Controls, under the names every part of the window refers to.
  QGroupBox* GroupBox1 = nullptr;
  QComboBox* PortaComCombo = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button5 = nullptr;
  QLabel* Label1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* Label10 = nullptr;
  QLabel* Label14 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label15 = nullptr;
  QLabel* Label12 = nullptr;
  QLabel* Label16 = nullptr;
  QLabel* Label13 = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  QLabel* Label17 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button6 = nullptr;
  QTimer* TimerPollingSerial = nullptr;
  QTimer* TimerPolling = nullptr;

  // State. The one port lives as long as the window; the flags are the window's record of the
  // connection and of the operator requests the device has not yet answered.
  std::unique_ptr<TCommPort> Port;
  bool PortOpen = false;
  bool StartPending = false;
  bool StopPending = false;
  bool FinishPending = false;
  bool ForcedConfigPending = false;
  TFrameReceiver Receiver;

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
  // Runs a handler as the framework dispatches it: a click's errors are reported; a timer tick's
  // port error also stops polling and closes the connection. False when it did not finish.
  bool Invoke(THandler handler);

  // The device path a port error refers to.
  std::string ReportedDevicePath() const;

  // For the benchmarks only: the serial poll as it was before the port woke it, a blind tick
  // every millisecond, so that both can be measured side by side in one run. Call it while
  // the port is closed.
  void SetBlindSerialPoll(bool blind);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildLayout();
  void QueueSerialTick();
  void RunSerialTick();
  bool RunTick(THandler handler);
  void StartSerialPoll();
  void WaitForPort();
  void StopWaitingForPort();
  void PortReadable();
  void RearmSerialPoll(bool frameTaken, bool bytesRead, bool wokenByPort);
  void ClosePort();
  void StopAfterPortFailure();
  void ShowClosedState();

  void HandleReply(const TRxFrame& frame);
  void ShowStatus(const TSensorStatus& s);
  bool Settle(bool& pendingFlag);
  void HandleAccepted();
  void HandleRefused();
  void EnterRunInProgress();
  void LeaveRun();          // Before column of the rows that end a run
  void ReenableForcedConfig();  // their After column

  bool IconApplied = false;  // asked for once the window is first painted
  bool SerialTickQueued = false;
  bool BlindSerialPoll = false;
  bool TickWokenByPort = false;  // the queued tick was asked for by the port
  int EmptyPortWakes = 0;        // wakes in a row that found nothing to read
  // Watches Port->Handle while the connection is open. Declared after Port, so that even the
  // destructor removes it before the port closes its descriptor.
  std::unique_ptr<QSocketNotifier> PortNotifier;
};

// The one main window of the running program.
extern TFormAplicacao* FormAplicacao;

// Application-wide set-up shared by the program and its tests: name, desktop entry and the
// window's face for every window, boxes and drop-down lists included. The icon follows once
// the window is first painted.
void InitApplication();

// The face every control is drawn in, group titles and their contents in its bold.
QFont WindowFont();
