// The port's input handle wakes the tick: on Linux its descriptor, which poll also reports
// readable on a hang-up or an error (so the tick whose BytesAvailable finds the device gone
// comes by the same road); on Windows the event of the read the port keeps pending, which is
// signalled when that read brings a byte and when it fails.
#include "SerialPoll.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace {

// Coarse, so that the safety net can share a wake-up with the status poll.
constexpr int SafetyNetMs = 1000;
// A handle can report itself ready with nothing to read: a pseudo-terminal master whose other
// end has closed polls as hung up for ever while its byte count answers 0; a Windows driver may
// signal a read's event and still have nothing new for the tick. Woken by it again and again,
// the window would spin. After this many empty wakes in a row the port is no longer watched
// until the safety net's next tick looks at it again.
constexpr int MaxEmptyWakes = 2;

}  // namespace

TSerialPoll::TSerialPoll(QTimer& timer, TTick tick) : Timer(timer), Tick(std::move(tick)) {
  Timer.setInterval(SafetyNetMs);
  Timer.setTimerType(Qt::CoarseTimer);
  connect(&Timer, &QTimer::timeout, this, &TSerialPoll::QueueTick);
}

TSerialPoll::~TSerialPoll() = default;

void TSerialPoll::Start(const TCommPort& port) {
  Handle = port.InputHandle();
  Watch();
  Port = &port;
  // A frame left complete when the port last closed goes on now, not when the next byte comes.
  QueueTick();
}

void TSerialPoll::Stop() {
  Notifier.reset();
  EmptyWakes = 0;
  WokenByPort = false;
}

void TSerialPoll::TickDone(bool frameTaken, bool bytesRead) {
  if (!Timer.isActive()) return;
  EmptyWakes = (TickWokenByPort && !bytesRead && !frameTaken) ? EmptyWakes + 1 : 0;
  if (frameTaken) {
    // A tick takes one frame; more bytes, even a whole frame, may be waiting behind it. They
    // are not going to wake anybody again, so the next tick comes at once.
    QueueTick();
    return;
  }
  // The drain loop found nothing left: from here the port wakes the next tick.
  if (EmptyWakes >= MaxEmptyWakes) return;
  Watch();
}

void TSerialPoll::QueueTick() {
  if (Queued) return;
  Queued = true;
  // The handle stays signalled until the queued tick has read what waits, so the notifier
  // would fire on every pass of the event loop, a box's included. TickDone turns it back on.
  if (Notifier) Notifier->SetEnabled(false);
  QMetaObject::invokeMethod(this, &TSerialPoll::RunQueuedTick, Qt::QueuedConnection);
}

void TSerialPoll::RunQueuedTick() {
  Queued = false;
  // A tick queued before the connection closed (or before "Sair" closed the port) has nothing
  // left to read.
  if (!Timer.isActive() || Port == nullptr || !Port->Opened) return;
  TickWokenByPort = std::exchange(WokenByPort, false);
  Tick();
}

void TSerialPoll::Watch() {
  if (!Notifier || Notifier->Handle() != Handle) {
    Notifier.reset();  // never two notifiers on one handle
    Notifier = NotifyInput(Handle, [this] { Ready(); });
  }
  Notifier->SetEnabled(true);
}

void TSerialPoll::Ready() {
  if (!Timer.isActive()) {
    // Polling has stopped with the port still open: nothing is going to read what waits, so
    // stop listening rather than be woken for it on every pass.
    Notifier->SetEnabled(false);
    return;
  }
  WokenByPort = true;
  QueueTick();
}
