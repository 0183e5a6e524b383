#include "SerialPoll.h"

#include <QMetaObject>
#include <QTimer>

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

TTimerPoll::TTimerPoll(QTimer& timer, TTick tick) : TSerialPoll(timer, std::move(tick)) {
  Timer.setInterval(TimerPollMs);
  Timer.setTimerType(Qt::PreciseTimer);
}
