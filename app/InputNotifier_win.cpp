// An event handle watched from the event loop: the port's pending read's, or the port
// monitor's. The port's event is manual-reset: it stays signalled until the port starts its
// next read, so the notifier is level-triggered as a descriptor's is, and the poll disables it
// while a tick is queued.
#include <QWinEventNotifier>

#include <utility>

#include "InputNotifier.h"

namespace {

class TEventNotifier : public TInputNotifier {
 public:
  TEventNotifier(TInputHandle event, std::function<void()> ready) : Notifier(event) {
    QObject::connect(&Notifier, &QWinEventNotifier::activated, std::move(ready));
  }
  TInputHandle Handle() const override { return Notifier.handle(); }
  void SetEnabled(bool enabled) override { Notifier.setEnabled(enabled); }

 private:
  QWinEventNotifier Notifier;
};

}  // namespace

std::unique_ptr<TInputNotifier> NotifyInput(TInputHandle handle, std::function<void()> ready) {
  return std::make_unique<TEventNotifier>(handle, std::move(ready));
}
