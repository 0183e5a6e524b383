// When the window's serial-poll tick runs. The tick itself (drain, take one frame, handle it)
// is the window's; this decides what wakes it, so that the window holds only its handlers.
//
// TimerPollingSerial stays the window's timer and runs exactly while the connection is open;
// a poll is installed on it and gives it its interval. Every tick is queued rather than run
// from the slot that asked for it: Qt delivers neither a timer's next timeout nor a notifier's
// next activation while that slot is still running, so a reply box opened by a tick run
// straight from the slot would stop the poll for as long as the box is open. Queued, the tick
// runs from the event loop (or from a box's modal loop), and the wake-ups go on meanwhile.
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
  virtual void Start(const TCommPort& port);
  // Every way the port closes comes here first: nothing may watch a handle once it is closed,
  // or a stranger's that reuses its number.
  virtual void Stop() {}
  // From inside each tick, once its frame is taken and before it is handled: a box opened by
  // the handling runs a modal loop in which the next ticks must already be on their way.
  virtual void TickDone(bool frameTaken, bool bytesRead) { (void)frameTaken, (void)bytesRead; }

 protected:
  void QueueTick();
  virtual void BeforeQueuedTick() {}  // a tick has just been queued
  virtual void BeforeTick() {}        // the queued tick is about to run
  QTimer& Timer;

 private:
  void RunQueuedTick();

  TTick Tick;
  const TCommPort* Port = nullptr;
  bool Queued = false;
};

// A tick every millisecond whatever the line does, and nothing else. The window never uses it;
// the benchmarks build it to compare against the port-woken poll.
class TMillisecondPoll : public TSerialPoll {
 public:
  TMillisecondPoll(QTimer& timer, TTick tick);
};

// The poll every window uses: woken by the port (SerialPoll.cpp).
std::unique_ptr<TSerialPoll> MakeSerialPoll(QTimer& timer, TSerialPoll::TTick tick);
