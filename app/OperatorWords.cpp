/*
 * Translates a port error into the operator's reason and advice. The system's message is the
 * starting reason, each recognised kind of error replaces it with Portuguese words, and a last
 * step fills in the advice for a port that the window reopens itself.
 */
#include "OperatorWords.h"

#include "PortFailure.h"

TOperatorCause OperatorCause(const ECommError& e, const std::string& portName) {
  TOperatorCause c;
  // All fields stay empty here, the message included; PortErrorCause then ends its sentence after
  // naming what failed.
  if (!FromSystemCall(e.Code)) return c;
  c.Message = QString::fromStdString(SystemMessage(e.OSError));
  c.Reason = c.Message;  // the system's words, where we have none of our own
  const QString checkName = QStringLiteral("Confira o nome da porta.");
  const QString checkCable = QStringLiteral("Confira o cabo e o adaptador.");
  switch (ErrorKind(e)) {
    case TErrorKind::PermissionDenied: {
      // Membership is read at login, hence the new session. Which group, if any, is worth
      // joining is decided with the English details (JoinableGroup).
      const std::string group = JoinableGroup(portName);
      c.Reason = QStringLiteral("permissão negada");
      c.Advice =
          group.empty()
              ? QStringLiteral("Peça acesso à porta ao administrador do computador.")
              : QStringLiteral("Adicione seu usuário ao grupo %1 e entre novamente na sessão.")
                    .arg(QString::fromStdString(group));
      break;
    }
    case TErrorKind::Missing:
      c.Reason = QStringLiteral("a porta não existe");
      c.Advice = QStringLiteral("Confira o nome da porta e se o adaptador está conectado.");
      break;
    case TErrorKind::Busy:
      c.Reason = QStringLiteral("a porta está em uso por outro programa");
      c.Advice = QStringLiteral("Feche o outro programa e tente de novo.");
      break;
    case TErrorKind::NotReleased:
      c.Reason = QStringLiteral("o driver ainda não liberou a porta");
      c.Advice = QStringLiteral(
          "Aguarde um momento e abra a porta de novo, ou desconecte e reconecte o adaptador.");
      // Waiting is still up to the operator, but opening the port is not, so that part is dropped.
      // Gone is the other kind with separate wording.
      c.AdviceWhenReopening =
          QStringLiteral("Aguarde um momento, ou desconecte e reconecte o adaptador.");
      break;
    case TErrorKind::Gone:
      c.Reason = QStringLiteral("o dispositivo foi desconectado ou não responde");
      c.Advice = QStringLiteral("Confira o cabo e o adaptador e abra a porta de novo.");
      c.AdviceWhenReopening = checkCable;
      break;
    case TErrorKind::NotSerial:
      c.Reason = QStringLiteral("não é uma porta serial");
      c.Advice = checkName;
      break;
    case TErrorKind::BadName:
      c.Reason = QStringLiteral("o nome da porta não é válido");
      c.Advice = checkName;
      break;
    case TErrorKind::LineRefused:
      // No advice is set, so the report ends after the reason.
      c.Reason = QStringLiteral("o dispositivo não aceita a configuração da linha");
      break;
    case TErrorKind::TimedOut:
      c.Reason = QStringLiteral("o dispositivo não recebeu os dados a tempo");
      c.Advice = checkCable;
      break;
    // Keeps the system's message as the reason, in whatever language the system gives it, and
    // offers no advice.
    case TErrorKind::Other:
      break;
  }
  // Must come after the switch, once Advice is final. Busy, for example, sets only Advice, and the
  // same sentence then serves both cases; where there is no advice both stay empty. A new kind
  // whose advice tells the operator to open the port needs its own AdviceWhenReopening, or that
  // instruction is shown while the window reopens the port by itself.
  if (c.AdviceWhenReopening.isEmpty()) c.AdviceWhenReopening = c.Advice;
  return c;
}
