// The window's records carried to the workshop's server in the background: on start-up and
// after each record kept, the journal's outbox is sent from the window's own event loop (the
// connection's lookup handle, its socket and its deadline each woken by a notifier or a timer),
// never a call that waits for the server on the thread that draws the window. After a failed
// contact the server is left alone for a while, as vestrel-cli leaves it (the journal keeps
// when). Made only where a server is named: without one the window has none of this.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connection.h"
#include "ServerError.h"

class QSocketNotifier;
class TInputNotifier;
class TJournal;
class TOutboxSender;
class TSettings;
struct TSendSummary;
class TWindowRecords;

class TServerSync : public QObject {
  Q_OBJECT

 public:
  // The server's URL the window goes by: VESTREL_SERVER over the settings' `[server] url`;
  // empty when neither names one.
  static std::string NamedUrl(const TSettings& settings);

  // A child of the window, found by the records list; sends what waits once the event loop
  // runs, then after each record `records` writes. The URL is not empty.
  TServerSync(QObject& window, const TSettings& settings, TWindowRecords& records,
              const std::string& url);
  ~TServerSync() override;  // what the server took is marked; nothing is waited for

  // Sends what waits now, unless sending already (then once more after it) or the last failed
  // contact was less than a while ago (then when that while is over).
  void SendNow();
  bool Sending() const;
  // The line above the records list, in Portuguese: how many records wait, and the last
  // contact or why the server cannot be reached. Reads the journal.
  QString StatusLine();
  // libpq's words for the last failure, for whoever the operator calls; empty when none.
  QString FailureDetail() const { return Detail; }

  // The timer that brings the next try after a failed contact, and the one for the
  // connection's deadline (tests watch them).
  QTimer RetryTimer;
  QTimer DeadlineTimer;

 signals:
  void Changed();  // a contact ended: the records sent, or the server not reached

 private:
  void Step();
  void Rearm();
  void Finished(const TSendSummary& summary);

  std::optional<TServerUrl> Url;
  std::string Workshop;
  TServerError UrlError;  // Other, when the URL cannot be used: nothing is ever tried
  std::unique_ptr<TJournal> Journal;
  std::unique_ptr<TServerConnection> Connection;
  std::unique_ptr<TOutboxSender> Sender;  // after the connection and the journal it uses

  // The notifiers on the connection's handles, made anew when they change. Those replaced are
  // kept until the event loop is back, since the one that woke us may be among them.
  uint64_t Generation = 0;
  bool Watching = false;
  std::unique_ptr<TInputNotifier> Lookup;
  std::unique_ptr<QSocketNotifier> ReadNotifier;
  std::unique_ptr<QSocketNotifier> WriteNotifier;
  std::vector<std::unique_ptr<TInputNotifier>> StaleLookups;
  std::vector<std::unique_ptr<QSocketNotifier>> StaleSockets;

  bool Again = false;      // a record came while sending
  TServerError LastError;  // of the last contact, this run
  QString Detail;
};
