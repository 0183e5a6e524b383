// The serial poll woken by the port: a read notifier on the port's descriptor queues the tick,
// which also covers a hang-up or an error on the line (poll reports those as readable, so the
// tick whose BytesAvailable finds the device gone comes by the same road; a terminal has no
// out-of-band data for an exception notifier to wait on).
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

#include "SerialPoll.h"

namespace {

// The timer is only a safety net that ticks once a second in case a wake-up is ever missed,
// and the one that takes over from a descriptor that cannot be waited on. Coarse, so that it
// can share a wake-up with the status poll.
constexpr int SafetyNetMs = 1000;
// A descriptor can report itself readable with nothing to read: a pseudo-terminal master whose
// other end has closed polls as hung up for ever, and its byte count still answers 0. Woken by
// it again and again, the window would spin. After this many empty wakes in a row the port is
// no longer watched until the safety net's next tick looks at it again.
constexpr int MaxEmptyWakes = 2;

class TPortWokenPoll : public TSerialPoll {
 public:
  TPortWokenPoll(QTimer& timer, TTick tick) : TSerialPoll(timer, std::move(tick)) {
    Timer.setInterval(SafetyNetMs);
    Timer.setTimerType(Qt::CoarseTimer);
  }

  void Start(const TCommPort& port) override {
    Handle = port.Handle;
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
    // The notifier is level-triggered: until the queued tick has read what waits it would fire
    // on every pass of the event loop, a box's included. TickDone turns it back on.
    if (Notifier) Notifier->setEnabled(false);
  }

  void BeforeTick() override { TickWokenByPort = std::exchange(WokenByPort, false); }

 private:
  void Watch() {
    if (!Notifier || Notifier->socket() != Handle) {
      Notifier = std::make_unique<QSocketNotifier>(Handle, QSocketNotifier::Read);
      connect(Notifier.get(), &QSocketNotifier::activated, this, [this] { Readable(); });
    }
    Notifier->setEnabled(true);
  }

  void Readable() {
    if (!Timer.isActive()) {
      // Polling has stopped with the port still open: nothing is going to read what waits, so
      // stop listening rather than be woken for it on every pass.
      Notifier->setEnabled(false);
      return;
    }
    WokenByPort = true;
    QueueTick();
  }

  TPortHandle Handle = NullPortHandle;
  std::unique_ptr<QSocketNotifier> Notifier;
  int EmptyWakes = 0;         // wakes in a row that found nothing to read
  bool WokenByPort = false;   // the tick now queued was asked for by the port
  bool TickWokenByPort = false;  // ... and the one now running
};

}  // namespace

std::unique_ptr<TSerialPoll> MakeSerialPoll(QTimer& timer, TSerialPoll::TTick tick) {
  return std::make_unique<TPortWokenPoll>(timer, std::move(tick));
}
