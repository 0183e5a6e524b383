#include "SystemError.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// The group that owns the device, or empty when it cannot be told.
QString OwningGroup(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  const group* g = ::getgrgid(st.st_gid);
  if (g == nullptr || g->gr_name == nullptr) return QString::number(st.st_gid);
  return QString::fromLocal8Bit(g->gr_name);
}

}  // namespace

TSystemCause SystemCause(uint32_t osError, const std::string& devicePath) {
  TSystemCause c;
  c.Message = QString::fromLocal8Bit(std::strerror(static_cast<int>(osError)));
  c.Reason = c.Message;  // the system's words, where we have none of our own
  switch (static_cast<int>(osError)) {
    case EACCES:
    case EPERM: {
      // Serial devices belong to a group with no access for anyone else; membership is read
      // at login, hence the new session.
      const QString owner = OwningGroup(devicePath);
      const QString group = owner.isEmpty() ? QStringLiteral("dialout") : owner;
      c.Reason = QStringLiteral("permissão negada");
      c.Advice = QStringLiteral("Adicione seu usuário ao grupo %1 e entre novamente na sessão.")
                     .arg(group);
      c.Hint = QStringLiteral("The system refused access to the device. ");
      if (owner.isEmpty())
        c.Hint += QStringLiteral(
            "Serial devices usually belong to the group \"dialout\": add your user to the group "
            "that owns the device");
      else
        c.Hint += QStringLiteral(
                      "The device belongs to the group \"%1\": add your user to that group")
                      .arg(owner);
      c.Hint += QStringLiteral(
                    " (for example: sudo usermod -aG %1 $USER), then log out and log in again so "
                    "that the new membership takes effect.")
                    .arg(group);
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
