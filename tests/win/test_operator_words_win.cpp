// The Windows side of a port error: the system's reason in the operator's words and the
// system's own message (FormatMessage) for the details; no group to join on Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "CommPort.h"
#include "Framework.h"
#include "OperatorWords.h"

namespace {

TEST(OperatorCauseWin, KnownErrorsHaveAReasonAndTheSystemsMessage) {
  const char* const gone = "o dispositivo foi desconectado ou não responde";
  const struct {
    TCommErrorCode Code;
    DWORD Error;
    const char* Reason;
    bool Advice;
  } cases[] = {
      {ceOpen, ERROR_FILE_NOT_FOUND, "a porta não existe", true},
      // Access denied is another program's hold at open, the device's going on an open handle.
      {ceOpen, ERROR_ACCESS_DENIED, "a porta está em uso por outro programa", true},
      {ceRead, ERROR_ACCESS_DENIED, gone, true},
      {ceStatus, ERROR_NOT_READY, gone, true},
      {ceWrite, ERROR_BAD_COMMAND, gone, true},
      {ceRead, ERROR_BROKEN_PIPE, gone, true},
      {ceOpen, ERROR_INVALID_FUNCTION, "não é uma porta serial", true},
      {ceOpen, ERROR_INVALID_NAME, "o nome da porta não é válido", true},
      // A refused parameter is the line's settings when setting them, the device's going on I/O.
      {ceSetState, ERROR_INVALID_PARAMETER, "o dispositivo não aceita a configuração da linha",
       false},
      {ceStatus, ERROR_INVALID_PARAMETER, gone, true},
      {ceWrite, ERROR_TIMEOUT, "o dispositivo não recebeu os dados a tempo", true},
      // The port's own: reads ending empty one after another, a call the driver would not end
      // after its cancel, and at open a call of ours the driver still has.
      {ceRead, ERROR_HANDLE_EOF, gone, true},
      {ceWrite, ERROR_IO_INCOMPLETE, gone, true},
      {ceRead, ERROR_IO_INCOMPLETE, gone, true},
      {ceOpen, ERROR_IO_PENDING, "o driver ainda não liberou a porta", true},
  };
  for (const auto& c : cases) {
    const ECommError e{c.Code, c.Error};
    const bool isGone = std::strcmp(c.Reason, gone) == 0;
    const TOperatorCause cause = OperatorCause(e, "COM5");
    EXPECT_EQ(cause.Reason, QString::fromUtf8(c.Reason)) << c.Code << " " << c.Error;
    EXPECT_EQ(!cause.Advice.isEmpty(), c.Advice) << c.Code << " " << c.Error;
    // The window's words, the English details and the device's going are one reading.
    EXPECT_EQ(IsDeviceGone(e), isGone) << c.Code << " " << c.Error;
    EXPECT_EQ(PortErrorDetails(e, "COM5").contains("The device has gone"), isGone)
        << c.Code << " " << c.Error;
    EXPECT_EQ(PortErrorDetails(e, "COM5").contains("driver has not let go"),
              c.Code == ceOpen && c.Error == ERROR_IO_PENDING)
        << c.Code << " " << c.Error;
    // No group to join on Windows.
    EXPECT_FALSE(PortErrorDetails(e, "COM5").contains("group")) << c.Error;
    // The message goes into a sentence: none of the line end and full stop it comes with.
    EXPECT_FALSE(cause.Message.isEmpty()) << c.Error;
    EXPECT_EQ(cause.Message, cause.Message.trimmed()) << c.Error;
    EXPECT_FALSE(cause.Message.endsWith(QLatin1Char('.'))) << c.Error;
  }
}

TEST(OperatorCauseWin, OtherErrorsAreGivenInTheSystemsWords) {
  const TOperatorCause full = OperatorCause(ECommError{ceWrite, ERROR_DISK_FULL}, "COM5");
  EXPECT_FALSE(full.Message.isEmpty());
  EXPECT_EQ(full.Reason, full.Message);
  EXPECT_TRUE(full.Advice.isEmpty());
  // A number the system has no text for still says which error it was.
  const TOperatorCause unknown = OperatorCause(ECommError{ceWrite, 0x2FFFFFFF}, "COM5");
  EXPECT_EQ(unknown.Message, QStringLiteral("Windows error %1").arg(0x2FFFFFFF));
}

// The whole sentence for the failure an operator meets most: a port that is not there.
TEST(PortErrorCauseWin, MissingPort) {
  TCommPort port;
  port.SetPortName("COM250");
  try {
    port.Open();
    FAIL() << "COM250 opened";
  } catch (const ECommError& e) {
    // The operator reads the name typed, not the system's \\.\ spelling of it, whichever
    // spelling the report is given; the details name it the same way.
    for (const std::string& name : {port.PortName, DevicePath(port.PortName)}) {
      EXPECT_EQ(PortErrorCause(e, name),
                QString::fromUtf8("Não foi possível abrir COM250: a porta não existe. Confira "
                                  "o nome da porta e se o adaptador está conectado."));
      EXPECT_TRUE(
          PortErrorDetails(e, name).startsWith(QStringLiteral("could not open the port COM250: ")))
          << PortErrorDetails(e, name).toStdString();
    }
    EXPECT_TRUE(PortErrorDetails(e, port.PortName)
                    .contains(QStringLiteral("(error 2).\nThere is no such port")));
  }
}

}  // namespace
