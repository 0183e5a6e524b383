// A descriptor watched for reading: the port's, or the port monitor's. A terminal has no
// out-of-band data for an exception notifier to wait on: a hang-up or an error shows as
// readable.
#include <QSocketNotifier>

#include <utility>

#include "InputNotifier.h"

namespace {

class TDescriptorNotifier : public TInputNotifier {
 public:
  TDescriptorNotifier(TInputHandle fd, std::function<void()> ready)
      : Notifier(fd, QSocketNotifier::Read) {
    QObject::connect(&Notifier, &QSocketNotifier::activated, std::move(ready));
  }
  TInputHandle Handle() const override { return static_cast<TInputHandle>(Notifier.socket()); }
  void SetEnabled(bool enabled) override { Notifier.setEnabled(enabled); }

 private:
  QSocketNotifier Notifier;
};

}  // namespace

std::unique_ptr<TInputNotifier> NotifyInput(TInputHandle handle, std::function<void()> ready) {
  return std::make_unique<TDescriptorNotifier>(handle, std::move(ready));
}
