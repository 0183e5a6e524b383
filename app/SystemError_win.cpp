#include "SystemError.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "PortFailure.h"

// No group or permission to advise on: on Windows a COM port that refuses access is one that
// another program holds.
TSystemCause SystemCause(uint32_t osError, const std::string& /*devicePath*/) {
  TSystemCause c;
  c.Message = QString::fromStdString(SystemMessage(osError));
  c.Reason = c.Message;  // the system's words, where we have none of our own
  switch (osError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      c.Reason = QStringLiteral("a porta não existe");
      c.Advice = QStringLiteral("Confira o nome da porta e se o adaptador está conectado.");
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      c.Reason = QStringLiteral("a porta está em uso por outro programa");
      c.Advice = QStringLiteral("Feche o outro programa e tente de novo.");
      break;
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
      c.Reason = QStringLiteral("o dispositivo foi desconectado ou não responde");
      c.Advice = QStringLiteral("Confira o cabo e o adaptador e abra a porta de novo.");
      break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED:
      c.Reason = QStringLiteral("não é uma porta serial");
      c.Advice = QStringLiteral("Confira o nome da porta.");
      break;
    case ERROR_INVALID_NAME:
      c.Reason = QStringLiteral("o nome da porta não é válido");
      c.Advice = QStringLiteral("Confira o nome da porta.");
      break;
    case ERROR_INVALID_PARAMETER:
      c.Reason = QStringLiteral("o dispositivo não aceita a configuração da linha");
      break;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
      c.Reason = QStringLiteral("o dispositivo não recebeu os dados a tempo");
      c.Advice = QStringLiteral("Confira o cabo e o adaptador.");
      break;
    default:
      break;
  }
  return c;
}
