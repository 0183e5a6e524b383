#include "Reconnect.h"

#include <utility>

#include "PortFailure.h"

namespace {

// Coarse, so that the try shares a wake-up with whatever else the system has to do.
constexpr int TryEveryMs = 1000;

}  // namespace

TReconnect::TReconnect(TOpen open, TConnected connected, TReport report, TListed listed)
    : Open(std::move(open)),
      Connected(std::move(connected)),
      Report(std::move(report)),
      Listed(std::move(listed)) {
  Timer.setInterval(TryEveryMs);
  Timer.setTimerType(Qt::CoarseTimer);
  connect(&Timer, &QTimer::timeout, this, &TReconnect::Try);
}

TReconnect::~TReconnect() = default;

void TReconnect::Begin(const std::string& name, const std::optional<TPortInfo>& listed) {
  Name = name;
  Path = listed ? listed->Path : std::string();
  Identity = listed ? IdentityOf(*listed) : TAdapterIdentity{};
  Mark = PseudoTerminalMark(name);
  if (Mark && Mark->empty()) {
    End();
    return;
  }
  Since.start();
  Arrival.invalidate();
  Reported = false;
  Timer.start();
  if (Shown) Shown(true);
}

void TReconnect::End() {
  const bool wasWaiting = Waiting();
  Timer.stop();
  Arrival.invalidate();
  if (wasWaiting && Shown) Shown(false);
}

// The adapter by its identity when it has one, since it may come back under another name;
// otherwise the port by its device node, which is all that says which port it was.
bool TReconnect::IsTheLostPort(const TPortInfo& port) const {
  if (!Identity.Empty()) return SameAdapter(Identity, port);
  return port.Path == (Path.empty() ? DevicePath(Name) : Path);
}

void TReconnect::PortsChanged(const TPortChanges& changes) {
  if (!Waiting()) return;
  for (const TPortInfo& gone : changes.Removed)
    if (gone.Name == Name) Arrival.invalidate();  // pulled out again before it opened
  for (const TPortInfo& port : changes.Added) {
    if (!IsTheLostPort(port)) continue;
    Name = port.Name;
    Mark.reset();  // a port the monitor announces is a device of its own
    Arrival.start();
    Try();
    return;
  }
}

void TReconnect::Try() {
  if (Trying || !Waiting()) return;
  if (Since.elapsed() >= GiveUpMs) {
    End();
    return;
  }
  // A link to a pseudo-terminal that nobody has remade leads to somebody else's terminal, if
  // to any.
  if (Mark && PseudoTerminalMark(Name) == Mark) return;
  // Another adapter that now has the lost one's name is somebody else's device.
  if (!Identity.Empty()) {
    const TPortInfo* now = FindListed(Listed(), Name);
    if (now != nullptr && !SameAdapter(Identity, *now)) return;
  }
  Trying = true;
  try {
    Open(Name);
  } catch (const ECommError& e) {
    Trying = false;
    Refused(e);
    return;
  }
  Trying = false;
  End();
  Connected();
}

// A port that is not there yet is what waiting means, and so is one that opens but does not
// answer as the serial port it was: wine opens a COM port whose mapped device has gone and
// then refuses its line settings, and an adapter just back may do the same until its driver
// has set it up. One that is there but refuses (another program probing it, a driver still
// setting it up, permissions not yet applied) is given a moment; a refusal that lasts is the
// operator's to hear, once, and the wait goes on.
void TReconnect::Refused(const ECommError& failure) {
  const TErrorKind kind = ErrorKind(failure);
  if (kind == TErrorKind::Missing || kind == TErrorKind::Gone || kind == TErrorKind::NotSerial) {
    Arrival.invalidate();
    return;
  }
  if (!Arrival.isValid()) Arrival.start();
  if (Arrival.elapsed() < QuietRefusalMs || Reported) return;
  Reported = true;
  Trying = true;  // the box's modal loop goes on ticking
  Report(failure, Name);
  Trying = false;
}
