#include "SystemError.h"

#include <cerrno>

#include "PortFailure.h"

TSystemCause SystemCause(uint32_t osError, const std::string& devicePath) {
  TSystemCause c;
  c.Message = QString::fromStdString(SystemMessage(osError));
  c.Hint = QString::fromStdString(AccessHint(devicePath, osError));
  c.Reason = c.Message;  // the system's words, where we have none of our own
  switch (static_cast<int>(osError)) {
    case EACCES:
    case EPERM: {
      // Serial devices belong to a group with no access for anyone else; membership is read
      // at login, hence the new session.
      const std::string owner = OwningGroup(devicePath);
      c.Reason = QStringLiteral("permissão negada");
      c.Advice = QStringLiteral("Adicione seu usuário ao grupo %1 e entre novamente na sessão.")
                     .arg(owner.empty() ? QStringLiteral("dialout") : QString::fromStdString(owner));
      break;
    }
    case ENOENT:
      c.Reason = QStringLiteral("a porta não existe");
      c.Advice = QStringLiteral("Confira o nome da porta e se o adaptador está conectado.");
      break;
    case EBUSY:
      c.Reason = QStringLiteral("a porta está em uso por outro programa");
      c.Advice = QStringLiteral("Feche o outro programa e tente de novo.");
      break;
    case EIO:
    case ENXIO:
    case ENODEV:
      c.Reason = QStringLiteral("o dispositivo foi desconectado ou não responde");
      c.Advice = QStringLiteral("Confira o cabo e o adaptador e abra a porta de novo.");
      break;
    case ENOTTY:
    case EISDIR:
      c.Reason = QStringLiteral("não é uma porta serial");
      c.Advice = QStringLiteral("Confira o nome da porta.");
      break;
    case EINVAL:
      c.Reason = QStringLiteral("o dispositivo não aceita a configuração da linha");
      break;
    case ETIMEDOUT:
      c.Reason = QStringLiteral("o dispositivo não recebeu os dados a tempo");
      c.Advice = QStringLiteral("Confira o cabo e o adaptador.");
      break;
    default:
      break;
  }
  return c;
}
