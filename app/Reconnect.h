// Waiting for a lost adapter to come back. The window ends its session when the link is lost
// and hands the port over here; this decides when to try opening it again and under which
// name, which failures of those tries the operator hears of, and when to give up. Opening
// itself, and the window's state once open, stay the window's: it is handed the name to open.
//
// A try is made when the port monitor reports an arrival that is the lost port (the same
// adapter by its identity, under whatever name it now has, or the same device node for a port
// with no identity), and otherwise once a second: a pseudo-terminal's link or a COM port that
// wine maps to one appears without any monitor event. Between tries nothing runs.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CommPort.h"
#include "PortList.h"
#include "PseudoTerminal.h"

class TReconnect : public QObject {
 public:
  // Opens the port under that name as "Abrir" would, throwing its ECommError when it cannot.
  using TOpen = std::function<void(const std::string& name)>;
  // Tells the operator of an open that keeps failing, in the usual box.
  using TReport = std::function<void(const ECommError& failure, const std::string& name)>;
  // The port is open again and the wait over: the window takes it from there.
  using TConnected = std::function<void()>;
  // The ports found now, to tell a stranger under the lost port's name from the adapter itself.
  using TListed = std::function<const std::vector<TPortInfo>&()>;
  // A wait has begun (true) or ended (false), however it ended: the port back, given up, or
  // the operator taking over.
  using TWaitShown = std::function<void(bool waiting)>;

  TReconnect(TOpen open, TConnected connected, TReport report, TListed listed);
  ~TReconnect() override;

  // The session on `name` has just been lost; `listed` is what the port list knew of its port
  // when it was opened, if anything. A pseudo-terminal named as itself is not waited for.
  void Begin(const std::string& name, const std::optional<TPortInfo>& listed);
  // The operator has taken over (another port chosen or typed, "Abrir", "Sair"), or the port
  // is open again.
  void End();
  bool Waiting() const { return Timer.isActive(); }
  // What the port monitor heard while waiting.
  void PortsChanged(const TPortChanges& changes);
  // Who is told when a wait begins and ends, for the operator to see that it waits.
  void OnWaitShown(TWaitShown shown) { Shown = std::move(shown); }

  // Since when the port has been seen back without opening (a refusal, or the monitor's word);
  // for the tests, which hold the port briefly once it is back.
  bool ArrivalSeen() const { return Arrival.isValid(); }

  // How long a port that has come back may refuse its opens (busy, access denied: drivers
  // and probing programs hold a new port for a moment) before the operator hears of it.
  static constexpr int QuietRefusalMs = 3000;
  // How long the window waits for the adapter at most.
  static constexpr int GiveUpMs = 10 * 60 * 1000;

 private:
  void Try();
  void Refused(const ECommError& failure);
  bool IsTheLostPort(const TPortInfo& port) const;

  TOpen Open;
  TConnected Connected;
  TReport Report;
  TListed Listed;
  TWaitShown Shown;
  QTimer Timer;  // the once-a-second try, running exactly while waiting

  std::string Name;  // the name to try: the lost one, or the one it came back under
  std::string Path;  // the lost port's device node as the port list knew it, or empty
  TAdapterIdentity Identity;
  std::optional<std::string> Mark;  // PseudoTerminalMark of the lost name
  QElapsedTimer Since;              // the wait's start
  QElapsedTimer Arrival;            // the port's return, once seen
  bool Reported = false;            // one box a wait
  bool Trying = false;              // a try's report box runs a modal loop in which the timer fires
};
