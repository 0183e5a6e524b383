#include "SerialPoll.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace {

constexpr int TimerPollMs = 1;

}  // namespace

TSerialPoll::TSerialPoll(QTimer& timer, TTick tick) : Timer(timer), Tick(std::move(tick)) {
  connect(&Timer, &QTimer::timeout, this, &TSerialPoll::QueueTick);
}

TSerialPoll::~TSerialPoll() = default;

void TSerialPoll::Start(const TCommPort& port) {
  Port = &port;
  // A frame left complete when the port last closed goes on now, not when the next byte comes.
  QueueTick();
}

void TSerialPoll::QueueTick() {
  if (Queued) return;
  Queued = true;
  BeforeQueuedTick();
  QMetaObject::invokeMethod(this, &TSerialPoll::RunQueuedTick, Qt::QueuedConnection);
}

void TSerialPoll::RunQueuedTick() {
  Queued = false;
  // A tick queued before the connection closed (or before "Sair" closed the port) has nothing
  // left to read.
  if (!Timer.isActive() || Port == nullptr || !Port->Opened) return;
  BeforeTick();
  Tick();
}

TMillisecondPoll::TMillisecondPoll(QTimer& timer, TTick tick) : TSerialPoll(timer, std::move(tick)) {
  Timer.setInterval(TimerPollMs);
  Timer.setTimerType(Qt::PreciseTimer);
}

// ---- The poll woken by the port ------------------------------------------------------------
//
// The port's input handle wakes the tick: on Linux its descriptor, which poll also reports
// readable on a hang-up or an error (so the tick whose BytesAvailable finds the device gone
// comes by the same road); on Windows the event of the read the port keeps pending, which is
// signalled when that read brings a byte and when it fails.

namespace {

// The timer is only a safety net that ticks once a second in case a wake-up is ever missed.
// Coarse, so that it can share a wake-up with the status poll.
constexpr int SafetyNetMs = 1000;
// A handle can report itself ready with nothing to read: a pseudo-terminal master whose other
// end has closed polls as hung up for ever while its byte count answers 0; a Windows driver may
// signal a read's event and still have nothing new for the tick. Woken by it again and again,
// the window would spin. After this many empty wakes in a row the port is no longer watched
// until the safety net's next tick looks at it again.
constexpr int MaxEmptyWakes = 2;

class TPortWokenPoll : public TSerialPoll {
 public:
  TPortWokenPoll(QTimer& timer, TTick tick) : TSerialPoll(timer, std::move(tick)) {
    Timer.setInterval(SafetyNetMs);
    Timer.setTimerType(Qt::CoarseTimer);
  }

  void Start(const TCommPort& port) override {
    Handle = port.InputHandle();
    Watch();
    TSerialPoll::Start(port);
  }

  void Stop() override {
    Notifier.reset();
    EmptyWakes = 0;
    WokenByPort = false;
  }

  void TickDone(bool frameTaken, bool bytesRead) override {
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

 protected:
  void BeforeQueuedTick() override {
    // The handle stays signalled until the queued tick has read what waits, so the notifier
    // would fire on every pass of the event loop, a box's included. TickDone turns it back on.
    if (Notifier) Notifier->SetEnabled(false);
  }

  void BeforeTick() override { TickWokenByPort = std::exchange(WokenByPort, false); }

 private:
  void Watch() {
    if (!Notifier || Notifier->Handle() != Handle) {
      Notifier.reset();  // never two notifiers on one handle
      Notifier = NotifyInput(Handle, [this] { Ready(); });
    }
    Notifier->SetEnabled(true);
  }

  void Ready() {
    if (!Timer.isActive()) {
      // Polling has stopped with the port still open: nothing is going to read what waits, so
      // stop listening rather than be woken for it on every pass.
      Notifier->SetEnabled(false);
      return;
    }
    WokenByPort = true;
    QueueTick();
  }

  TInputHandle Handle = NullPortHandle;
  std::unique_ptr<TInputNotifier> Notifier;
  int EmptyWakes = 0;            // wakes in a row that found nothing to read
  bool WokenByPort = false;      // the tick now queued was asked for by the port
  bool TickWokenByPort = false;  // ... and the one now running
};

}  // namespace

std::unique_ptr<TSerialPoll> MakeSerialPoll(QTimer& timer, TSerialPoll::TTick tick) {
  return std::make_unique<TPortWokenPoll>(timer, std::move(tick));
}
