/*
 * Shows the modal boxes, converts integers and words the reports of failed handlers. The report
 * functions and MessageDlg fill a TBoxRequest and pass it to ShowBox, which counts the box as open
 * and gives it to the installed answerer or, without one, to a real QMessageBox. That count
 * decides when the functions queued by WhenNoBoxIsOpen run, from the event loop and not inside the
 * call that queued them. The count, the queue and the answerer are plain statics without locks, so
 * all of this belongs on the GUI thread.
 */
#include "Framework.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <utility>
#include <vector>

#include "OperatorWords.h"
#include "PortFailure.h"

namespace {

constexpr int CauseWidthPx = 360;

// Built on first use, so it does not depend on the order in which static objects are initialised.
// An empty function means that no answerer is installed.
TDialogAnswerer& Answerer() {
  static TDialogAnswerer answerer;
  return answerer;
}

// QMessageBox places itself over its parent or the cursor's screen; ours always sits in the
// middle of the screen it opens on.
class TCentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box first
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s == nullptr) return;
    // The frame includes the title bar and borders, and move() places that same frame; centring
    // the bare client area would leave the box off by the decorations.
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
};

QMessageBox::Icon IconFor(TMsgDlgType type) {
  switch (type) {
    case mtError:
      return QMessageBox::Critical;
    case mtWarning:
      return QMessageBox::Warning;
    case mtInformation:
      break;
  }
  return QMessageBox::Information;
}

TModalResult ExecBox(const TBoxRequest& request) {
  TCentredMessageBox box;
  box.setWindowTitle(request.Caption);
  box.setIcon(IconFor(request.Type));
  box.setText(request.Text);
  // Texts may quote what was typed, as the conversion error does. As plain text, a typed "<b>" is
  // shown as it stands and not taken for markup.
  box.setTextFormat(Qt::PlainText);
  if (!request.InformativeText.isEmpty()) {
    box.setInformativeText(request.InformativeText);
    // QMessageBox sizes itself to its first line, the short code, and would wrap the cause
    // into a narrow column that breaks device paths apart.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      label->setMinimumWidth(CauseWidthPx);
  }
  if (!request.DetailedText.isEmpty()) box.setDetailedText(request.DetailedText);
  const auto words = [](const QString& own, const char* usual) {
    return own.isEmpty() ? QString::fromLatin1(usual) : own;
  };
  QPushButton* ok = box.addButton(words(request.OkText, "OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = nullptr;
  if (request.Buttons == mbOKCancel)
    cancel = box.addButton(words(request.CancelText, "Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  // Without a Cancel button Escape presses OK, so a box with one button can still be closed from
  // the keyboard.
  box.setEscapeButton(cancel != nullptr ? cancel : ok);
  box.exec();
  // Only a press of Cancel gives mrCancel; every other way out of the box counts as OK.
  return (cancel != nullptr && box.clickedButton() == cancel) ? mrCancel : mrOk;
}

}  // namespace

QString CaptionFor(TMsgDlgType type) {
  switch (type) {
    case mtError:
      return QStringLiteral("Error");
    case mtWarning:
      return QStringLiteral("Warning");
    case mtInformation:
      break;
  }
  return QStringLiteral("Information");
}

namespace {

// The caption of the framework's own error boxes is the application title.
QString ApplicationTitle() { return QCoreApplication::applicationName(); }

// Cause and details may be empty: ExecBox then leaves out the informative line and the details
// button.
void ShowStopBox(const QString& text, const QString& details, const QString& cause = {}) {
  TBoxRequest request;
  request.Caption = ApplicationTitle();
  request.Text = text;
  request.InformativeText = cause;
  request.DetailedText = details;
  request.Type = mtError;
  request.Buttons = mbOK;
  ShowBox(request);
}

// The first half of the operator's sentence: what failed, on which device.
QString WhatFailed(TCommErrorCode code, const QString& device) {
  switch (code) {
    case ceOpen:
      return QStringLiteral("Não foi possível abrir %1").arg(device);
    case ceWrite:
      return QStringLiteral("Não foi possível enviar dados para %1").arg(device);
    case ceRead:
      return QStringLiteral("Não foi possível ler dados de %1").arg(device);
    case ceStatus:
      return QStringLiteral("Não foi possível consultar o estado de %1").arg(device);
    case ceClose:
      return QStringLiteral("Não foi possível fechar %1").arg(device);
    case ceGetState:
      return QStringLiteral("Não foi possível ler a configuração da linha de %1").arg(device);
    case ceBaudRate:
    case ceStopBits:
    case ceParity:
    case ceByteSize:
    case ceSetState:
      return QStringLiteral("Não foi possível configurar a linha de %1").arg(device);
    case ceSetupQueues:
      return QStringLiteral("Não foi possível configurar as filas de %1").arg(device);
    case ceSetTimeouts:
      return QStringLiteral("Não foi possível configurar os tempos de espera de %1").arg(device);
    case ceNotOpen:
      return QStringLiteral("A porta %1 não está aberta").arg(device);
    case cePortNameWhileOpen:
      return QStringLiteral("O nome da porta não pode mudar com %1 aberta").arg(device);
  }
  return QStringLiteral("Falha na porta %1").arg(device);
}

}  // namespace

// An empty answerer brings the real boxes back. Handing the returned one in again restores the
// earlier state, so replacements can be nested.
TDialogAnswerer SetDialogAnswerer(TDialogAnswerer answerer) {
  return std::exchange(Answerer(), std::move(answerer));
}

namespace {

// Boxes open now, nested ones each counted, and what waits for them all to close.
int OpenBoxes = 0;
std::vector<std::function<void()>>& WaitingForNoBox() {
  static std::vector<std::function<void()>> waiting;
  return waiting;
}

void RunWaitingForNoBox() {
  if (OpenBoxes > 0) return;  // a box opened meanwhile: its closing runs them
  // The list is emptied before anything runs: a function queued by one of these goes into the new
  // list and waits for a later pass, and the vector being walked cannot change underfoot.
  for (auto& f : std::exchange(WaitingForNoBox(), {})) f();
}

// Several calls may be pending at once; the first to run takes the whole list, and the next finds
// it empty and does nothing.
void PostWaitingForNoBox() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), &RunWaitingForNoBox,
                            Qt::QueuedConnection);
}

}  // namespace

void WhenNoBoxIsOpen(std::function<void()> f) {
  WaitingForNoBox().push_back(std::move(f));
  // With a box open nothing is posted here: the closing of the last one does it.
  if (OpenBoxes == 0) PostWaitingForNoBox();
}

TModalResult ShowBox(const TBoxRequest& request) {
  // Counting in a constructor and destructor keeps the number right even when an answerer throws.
  // With one box inside another it goes 1, 2, 1, 0, and only the step to 0 posts. Answered boxes
  // count as well, so queued functions wait for them just as for real ones.
  struct TOpen {
    TOpen() { ++OpenBoxes; }
    ~TOpen() {
      // Posted rather than run here: the handler that showed this box may show the next one
      // straight after, and what waits comes after that one too.
      if (--OpenBoxes == 0 && !WaitingForNoBox().empty()) PostWaitingForNoBox();
    }
  } open;
  if (Answerer()) {
    // Copied so that an answerer may replace itself while it runs.
    TDialogAnswerer answerer = Answerer();
    return answerer(request);
  }
  return ExecBox(request);
}

TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        int /*helpContext*/) {
  TBoxRequest request;
  request.Caption = CaptionFor(type);
  request.Text = text;
  request.Type = type;
  request.Buttons = buttons;
  return ShowBox(request);
}

EConvertError::EConvertError(const QString& message)
    : std::runtime_error(message.toStdString()), FMessage(message) {}

// Reads blanks, sign, prefix and digits in one pass, gathering the magnitude in 64 bits and
// applying range and sign at the end. Blanks are skipped only before the sign, so "- 5" and "5 "
// both fail.
int32_t StrToInt(const QString& text) {
  const auto fail = [&text]() {
    return EConvertError(QStringLiteral("'%1' is not a valid integer value.").arg(text));
  };
  const qsizetype size = text.size();
  qsizetype i = 0;
  while (i < size && text[i] == u' ') ++i;
  bool negative = false;
  if (i < size && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  bool hex = false;
  if (i < size && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // Refuses text that ends before its first digit: "", "-", "$" and "0x". A lone "0" does not
  // match the prefix test, which needs a following character, and is read as decimal.
  if (i >= size) throw fail();

  uint64_t magnitude = 0;
  for (; i < size; ++i) {
    const char16_t c = text[i].unicode();
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      throw fail();
    // "x1F" gives 1, then 1 * 16 + 15 = 31.
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > 0xFFFFFFFFull) throw fail();  // stops growth long before uint64 overflows
  }

  if (hex) {
    // Up to 32 bits, taken as a two's-complement pattern ("$FFFFFFFF" is -1).
    const uint32_t bits = static_cast<uint32_t>(magnitude);
    // Unsigned subtraction wraps without undefined behaviour: "-$1" becomes 0xFFFFFFFF, which is
    // -1, and "-$FFFFFFFF" becomes 1.
    const uint32_t result = negative ? 0u - bits : bits;
    return static_cast<int32_t>(result);
  }
  if (negative) {
    // The negative side reaches one further than the positive: "-2147483648" passes and
    // "2147483648" fails. The negation is done in 64 bits because that magnitude does not fit an
    // int32_t.
    if (magnitude > 2147483648ull) throw fail();
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  if (magnitude > 2147483647ull) throw fail();
  return static_cast<int32_t>(magnitude);
}

QString IntToStr(int64_t value) { return QString::number(value); }

QString ExternalExceptionText() {
  return QStringLiteral("External exception %1.")
      .arg(QString::number(ExternalExceptionCode, 16).toUpper());
}

// Joins what failed, the reason and the advice, leaving out whichever of the last two is empty.
// With the label "/dev/ttyUSB0" and a busy port: "Não foi possível abrir /dev/ttyUSB0: a porta
// está em uso por outro programa. Feche o outro programa e tente de novo."
QString PortErrorCause(const ECommError& e, const std::string& portName, bool reopening) {
  const std::string label = DeviceLabel(portName);
  // With no name there is no device to put in the sentence, so this case is answered before the
  // system's reason is looked up.
  if (e.Code == ceOpen && label.empty())
    return QStringLiteral("Nenhuma porta foi informada. Escolha ou digite o nome da porta.");
  const TOperatorCause cause = OperatorCause(e, portName);
  QString text = WhatFailed(e.Code, QString::fromLocal8Bit(label.c_str()));
  if (!cause.Reason.isEmpty()) text += QStringLiteral(": ") + cause.Reason;
  text += QLatin1Char('.');
  const QString& advice = reopening ? cause.AdviceWhenReopening : cause.Advice;
  if (!advice.isEmpty()) text += QLatin1Char(' ') + advice;
  return text;
}

QString PortErrorDetails(const ECommError& e, const std::string& portName) {
  return QString::fromStdString(PortFailureDetails(e, portName));
}

void ReportConvertError(const EConvertError& e) { ShowStopBox(e.Message(), QString()); }

// The text of `reopening` does two jobs: being non-empty it selects the shorter advice, and it is
// then added as the last sentence. The fixed code is the box's main text, the Portuguese cause
// stands under it and the English details stay behind the button.
void ReportPortError(const ECommError& e, const std::string& portName, const QString& reopening) {
  QString cause = PortErrorCause(e, portName, !reopening.isEmpty());
  if (!reopening.isEmpty()) cause += QLatin1Char(' ') + reopening;
  ShowStopBox(ExternalExceptionText(), PortErrorDetails(e, portName), cause);
}

void ReportUnknownException(const QString& details) {
  ShowStopBox(ExternalExceptionText(), details);
}

void ReportBlankException() { ShowStopBox(QString(), QString()); }
