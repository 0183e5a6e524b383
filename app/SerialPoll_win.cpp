// A Win32 port handle is nothing Qt's event loop can wait on (there is no descriptor, and
// overlapped reads would change the port's whole way of working), so on Windows the tick runs
// every millisecond, as the timer poll does.
#include "SerialPoll.h"

#include <utility>

std::unique_ptr<TSerialPoll> MakeSerialPoll(QTimer& timer, TSerialPoll::TTick tick) {
  return std::make_unique<TTimerPoll>(timer, std::move(tick));
}
