// The thin layer between the window and Qt: the modal message box, the text/number conversions
// and the error report that every event handler runs inside. The window's logic uses only
// these, so that no exception ever reaches Qt's event loop.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "CommPort.h"

enum TMsgDlgType { mtError, mtWarning, mtInformation };
enum TMsgDlgButtons { mbOK, mbOKCancel };
enum TModalResult { mrOk = 1, mrCancel = 2 };

// Everything a box shows; handed to the dialog answerer when one is installed.
struct TBoxRequest {
  QString Caption;
  QString Text;
  QString InformativeText;  // under the text, in plain sight; empty for none
  QString DetailedText;     // behind "Show Details..."; empty for none
  TMsgDlgType Type = mtInformation;
  TMsgDlgButtons Buttons = mbOK;
  // The buttons' own words, for a question whose answers "OK" and "Cancel" would not say;
  // empty for those two. Escape still presses the second.
  QString OkText;
  QString CancelText;
};

// Modal message box: caption "Error", "Warning" or "Information" by type, OK the default button,
// Escape (and the close box) pressing Cancel where there is one and OK otherwise, centred on the
// screen. Returns the button pressed.
TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext = 0);

// Shows any box. With an answerer installed the answerer decides instead of the operator.
TModalResult ShowBox(const TBoxRequest& request);

// The framework's caption for a box of that type: "Error", "Warning" or "Information".
QString CaptionFor(TMsgDlgType type);

// Runs f once no box is open: soon, from the event loop, when none is; otherwise after the
// last one open has closed. A message that follows an outcome so never covers the box that
// tells the outcome, nor shows before it.
void WhenNoBoxIsOpen(std::function<void()> f);

// Test seam: while set, every box is given to this function instead of being shown, and its
// return value is the button pressed. An answerer that wants the box to stay "open" for a while
// runs a nested QEventLoop itself, as the real modal box would. Returns the previous answerer.
using TDialogAnswerer = std::function<TModalResult(const TBoxRequest&)>;
TDialogAnswerer SetDialogAnswerer(TDialogAnswerer answerer);

// The failed conversion. Message() is the text shown in the error box, kept as typed: the
// narrow what() of the base class would end at an embedded NUL and lose unpaired surrogates.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const QString& message);
  QString Message() const { return FMessage; }

 private:
  QString FMessage;
};

// Leading blanks, an optional sign, then decimal digits or hexadecimal digits after "$", "x" or
// "0x"; nothing may follow. Decimal values must fit a signed 32-bit integer; hexadecimal ones
// take up to 32 bits, read as two's complement. Throws EConvertError otherwise.
int32_t StrToInt(const QString& text);
QString IntToStr(int64_t value);

// The code shown for a failure the framework has no text of its own for (port errors among
// them). Fixed, so that an operator reporting it by telephone gives the same number every time.
inline constexpr uint32_t ExternalExceptionCode = 0xE0565354;

// Texts of the error report.
QString ExternalExceptionText();  // "External exception E0565354."
// What failed, on which device, the system's reason and what to do, in Portuguese, in one or
// two short sentences: the operator must be able to act on the box without opening anything.
// portName is the port as the operator named it; link/ says how the device is called. With
// `reopening`, the window opens the port again by itself once the device is back, and the
// advice leaves that out.
QString PortErrorCause(const ECommError& e, const std::string& portName, bool reopening = false);
// The same in technical terms, in English, for whoever the operator calls.
QString PortErrorDetails(const ECommError& e, const std::string& portName);

// The report itself: a stop-icon box with OK and the application title as caption.
void ReportConvertError(const EConvertError& e);
// `reopening`, when given, says that the window opens the port again by itself once the device
// is back: one more sentence after the cause, whose advice then leaves that out.
void ReportPortError(const ECommError& e, const std::string& portName,
                     const QString& reopening = QString());
void ReportUnknownException(const QString& details);
// What start-up shows for an exception that is none of the above: the stop box with no text.
void ReportBlankException();

// Runs one event handler the way the framework dispatches it: an exception that escapes is
// reported and swallowed. Returns false when the handler did not run to its end. portName gives
// the name of the port a port error refers to.
template <typename Handler, typename PortNameFn>
bool RunGuarded(Handler&& handler, PortNameFn&& portName) noexcept {
  try {
    handler();
    return true;
  } catch (const ECommError& e) {
    ReportPortError(e, portName());
  } catch (const EConvertError& e) {
    ReportConvertError(e);
  } catch (const std::exception& e) {
    ReportUnknownException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ReportUnknownException(QString());
  }
  return false;
}
