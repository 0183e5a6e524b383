// When the window's serial-poll tick runs. The tick itself (drain, take one frame, handle it)
// is the window's; this decides what wakes it, so that the window holds only its handlers.
//
// The port wakes the tick: its input handle is watched while the connection is open, and
// TimerPollingSerial, the window's timer, is only a safety net that ticks once a second in
// case a wake-up is ever missed. The timer runs exactly while the connection is open, and this
// gives it its interval. Every tick is queued rather than run from the slot that asked for it:
// Qt delivers neither a timer's next timeout nor a notifier's next activation while that slot
// is still running, so a reply box opened by a tick run straight from the slot would stop the
// poll for as long as the box is open. Queued, the tick runs from the event loop (or from a
// box's modal loop), and the wake-ups go on meanwhile.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "CommPort.h"
#include "InputNotifier.h"

class QTimer;

class TSerialPoll : public QObject {
 public:
  using TTick = std::function<void()>;

  // Installs itself on `timer` (the window's TimerPollingSerial), which must outlive it.
  TSerialPoll(QTimer& timer, TTick tick);
  ~TSerialPoll() override;

  // The connection has just opened on `port` and the timer is running: ticks begin.
  void Start(const TCommPort& port);
  // Every way the port closes comes here first: nothing may watch a handle once it is closed,
  // or a stranger's that reuses its number.
  void Stop();
  // From inside each tick, once its frame is taken and before it is handled: a box opened by
  // the handling runs a modal loop in which the next ticks must already be on their way.
  void TickDone(bool frameTaken, bool bytesRead);

 private:
  void QueueTick();
  void RunQueuedTick();
  void Watch();
  void Ready();

  QTimer& Timer;
  TTick Tick;
  const TCommPort* Port = nullptr;
  bool Queued = false;

  TInputHandle Handle = NullPortHandle;
  std::unique_ptr<TInputNotifier> Notifier;
  int EmptyWakes = 0;            // wakes in a row that found nothing to read
  bool WokenByPort = false;      // the tick now queued was asked for by the port
  bool TickWokenByPort = false;  // ... and the one now running
};
