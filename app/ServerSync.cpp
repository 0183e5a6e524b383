/*
 * Sends the journal's waiting records to the configured server in small steps driven by the
 * window's event loop. SendNow decides whether a send may start and hands it to the sender; Step
 * then advances the connection whenever a notifier or the deadline timer fires, and Rearm sets up
 * what to wait on next. When the sender reports its end, Finished keeps the error, plans the next
 * attempt and emits Changed. The time of the last failure is read from the journal, so the pause
 * before a retry also holds after a restart.
 */
#include "ServerSync.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

#include "InputNotifier.h"
#include "Journal.h"
#include "OutboxSend.h"
#include "Settings.h"
#include "WindowRecords.h"

namespace {

// Why the server was not reached, in the operator's words; where it is goes after it.
QString FaultInPortuguese(TServerFault fault) {
  switch (fault) {
    case TServerFault::CannotReach:
      return QStringLiteral("o servidor não responde");
    case TServerFault::TlsRefused:
      return QStringLiteral("o servidor não provou quem é (certificado TLS recusado)");
    case TServerFault::Authentication:
      return QStringLiteral("o servidor recusou o acesso desta bancada");
    case TServerFault::Permission:
      return QStringLiteral("o servidor não permite esta bancada gravar os registros");
    case TServerFault::NewerSchema:
      return QStringLiteral("o servidor é de uma versão mais nova do programa");
    case TServerFault::None:
    case TServerFault::Other:
      break;
  }
  return QStringLiteral("o servidor não pôde ser usado");
}

QString ClockTime(int64_t utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

// The environment variable wins over the settings; one that is set but empty counts as not set.
std::string TServerSync::NamedUrl(const TSettings& settings) {
  const QByteArray env = qgetenv("VESTREL_SERVER");
  if (!env.isEmpty()) return env.toStdString();
  return settings.Text("server.url");
}

// A URL that does not parse still gives a live object, but with Url, Journal, Connection and
// Sender all null. SendNow and Step return early on that, and StatusLine reports the unusable
// address.
TServerSync::TServerSync(QObject& window, const TSettings& settings, TWindowRecords& records,
                         const std::string& url)
    : QObject(&window), Workshop(settings.Text("workshop.name")) {
  setObjectName(QStringLiteral("ServerSync"));
  RetryTimer.setSingleShot(true);
  DeadlineTimer.setSingleShot(true);
  connect(&RetryTimer, &QTimer::timeout, this, [this] { SendNow(); });
  connect(&DeadlineTimer, &QTimer::timeout, this, [this] { Step(); });
  try {
    TServerUrlOptions options;
    options.Program = "vestrel";
    Url = ParseServerUrl(url, options);
  } catch (const EServerUrlError& e) {
    UrlError = {TServerFault::Other, e.what(), ""};
    Detail = QString::fromStdString(UrlError.Message);
    return;
  }
  Journal = std::make_unique<TJournal>(records.JournalFile(), "vestrel", VESTREL_VERSION);
  Connection = std::make_unique<TServerConnection>(*Url);
  Sender = std::make_unique<TOutboxSender>(*Connection, *Journal, Workshop);
  connect(&records, &TWindowRecords::Written, this, [this] { SendNow(); });
  // What an earlier run left waiting goes as soon as the window is up.
  QTimer::singleShot(0, this, [this] { SendNow(); });
}

TServerSync::~TServerSync() {
  // The sender marks what the server took; the connection is closed without waiting.
  Sender.reset();
  Lookup.reset();
  ReadNotifier.reset();
  WriteNotifier.reset();
}

bool TServerSync::Sending() const { return Sender && Sender->Sending(); }

void TServerSync::SendNow() {
  if (!Sender) return;
  // Requests made during a send collapse into one flag: three records written meanwhile lead to a
  // single follow-up send, started by Finished.
  if (Sender->Sending()) {
    Again = true;
    return;
  }
  try {
    TOutbox outbox(*Journal);
    // Read only: a journal not yet written stays unwritten.
    if (outbox.WaitingCount() == 0) return;
    const TServerContact contact = outbox.Contact();
    if (contact.FailedAtMs) {
      // What remains of the pause since the last failure. With a pause of 60 s and a failure 45 s
      // ago, left is 15000 and the timer calls back then; at zero or below the send starts now.
      const int64_t left =
          std::chrono::milliseconds(ServerRetryAfter).count() - (NowUtcMs() - *contact.FailedAtMs);
      if (left > 0) {
        RetryTimer.start(static_cast<int>(left));
        return;
      }
    }
  } catch (const std::exception&) {
    // A journal that cannot be read is the window's to report, as it writes the records.
    return;
  }
  RetryTimer.stop();
  if (Url->PlainText) std::fprintf(stderr, "vestrel: %s\n", PlainTextNotice(*Url).c_str());
  // Cleared before the start, so that only requests arriving during this send set it again.
  Again = false;
  Sender->Start([this](const TSendSummary& s) { Finished(s); });
  Rearm();
}

void TServerSync::Finished(const TSendSummary& s) {
  LastError = s.Error;
  Detail = QString::fromStdString(s.Error.Message);
  // After an error the retry timer alone plans the next attempt; an immediate follow-up would only
  // run into the pause in SendNow.
  if (s.Error) {
    // The journal keeps when it failed, for this window and vestrel-cli alike.
    RetryTimer.start(std::chrono::milliseconds(ServerRetryAfter));
  } else if (Again) {
    // A record kept while sending: after this reply, from the event loop.
    QTimer::singleShot(0, this, [this] { SendNow(); });
  }
  emit Changed();
}

// Advancing can change the socket, the direction or the deadline waited for, so each step ends by
// arming again.
void TServerSync::Step() {
  if (!Connection) return;
  Connection->Advance();
  Rearm();
}

void TServerSync::Rearm() {
  const TServerWait w = Connection->Wait();
  // A new generation means the handles may have changed, even if a descriptor has the same number,
  // so the notifiers are rebuilt rather than compared by handle.
  if (!Watching || w.Generation != Generation) {
    Watching = true;
    Generation = w.Generation;
    if (Lookup) {
      // Rearm may be running inside the activation of one of these notifiers, which must not be
      // destroyed under its own call. They are switched off and parked, and the zero timer frees
      // them from the event loop.
      Lookup->SetEnabled(false);
      StaleLookups.push_back(std::move(Lookup));
    }
    for (auto* n : {&ReadNotifier, &WriteNotifier})
      if (*n) {
        (*n)->setEnabled(false);
        StaleSockets.push_back(std::move(*n));
      }
    if (!StaleLookups.empty() || !StaleSockets.empty())
      QTimer::singleShot(0, this, [this] {
        StaleLookups.clear();
        StaleSockets.clear();
      });
    if (w.Lookup != NullPortHandle) Lookup = NotifyInput(w.Lookup, [this] { Step(); });
    if (w.Socket >= 0) {
      ReadNotifier = std::make_unique<QSocketNotifier>(w.Socket, QSocketNotifier::Read);
      WriteNotifier = std::make_unique<QSocketNotifier>(w.Socket, QSocketNotifier::Write);
      connect(ReadNotifier.get(), &QSocketNotifier::activated, this, [this] { Step(); });
      connect(WriteNotifier.get(), &QSocketNotifier::activated, this, [this] { Step(); });
    }
  }
  if (Lookup) Lookup->SetEnabled(w.Lookup != NullPortHandle);
  if (ReadNotifier) ReadNotifier->setEnabled(w.Read);
  // A socket with room in its buffer is writable all the time, so this stays off unless the
  // connection has something to write; otherwise the event loop would spin.
  if (WriteNotifier) WriteNotifier->setEnabled(w.Write);
  if (w.Deadline) {
    // Rounded up so the timer does not aim short of the deadline: 0.4 ms left becomes 1 ms. A
    // deadline already past gives a negative value, raised to 0, and Step runs on the next pass of
    // the loop.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*w.Deadline - TServerClock::now());
    DeadlineTimer.start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(0)));
  } else {
    DeadlineTimer.stop();
  }
}

// Reads the journal afresh on each call. A recorded failure takes precedence over the last
// contact, and "enviando" appears only when the journal holds neither time.
QString TServerSync::StatusLine() {
  QString line = QStringLiteral("Servidor: ");
  if (!Url)
    return line + QStringLiteral("o endereço do servidor nas configurações não pode ser usado");
  int64_t waiting = 0;
  TServerContact contact;
  try {
    TOutbox outbox(*Journal);
    waiting = outbox.WaitingCount();
    contact = outbox.Contact();
  } catch (const std::exception&) {
    return line + QStringLiteral("não foi possível ler o que aguarda envio");
  }
  line += waiting == 1 ? QStringLiteral("1 registro aguardando envio")
                       : QStringLiteral("%1 registros aguardando envio").arg(waiting);
  if (contact.FailedAtMs) {
    // This window's own words when it was the one that failed; another program's, its time.
    if (LastError)
      return line +
             QStringLiteral("; %1 (%2)")
                 .arg(FaultInPortuguese(LastError.Fault), QString::fromStdString(Url->Where()));
    return line +
           QStringLiteral("; o último contato falhou às %1").arg(ClockTime(*contact.FailedAtMs));
  }
  if (contact.LastContactMs)
    return line + QStringLiteral("; último contato %1").arg(ClockTime(*contact.LastContactMs));
  if (Sending()) return line + QStringLiteral("; enviando…");
  return line + QStringLiteral("; nenhum contato com o servidor ainda");
}
