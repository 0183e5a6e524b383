#include "SystemError.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// The system's own text for the error, in the language of the user's Windows, without the
// line end and full stop it comes with (the sentence it goes into adds its own).
QString SystemMessage(uint32_t osError) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, osError, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  QString text;
  if (n != 0 && buffer != nullptr) text = QString::fromWCharArray(buffer, static_cast<int>(n));
  if (buffer != nullptr) LocalFree(buffer);
  text = text.trimmed();
  while (text.endsWith(QLatin1Char('.'))) text.chop(1);
  if (text.isEmpty()) text = QStringLiteral("Windows error %1").arg(osError);
  return text;
}

}  // namespace

// No group or permission to advise on: on Windows a COM port that refuses access is one that
// another program holds.
TSystemCause SystemCause(uint32_t osError, const std::string& /*devicePath*/) {
  TSystemCause c;
  c.Message = SystemMessage(osError);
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
