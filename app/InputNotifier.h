// A handle the event loop waits on, the one way the window does it: the serial poll on the
// port's input, the port box on the monitor of the machine's ports. Each platform has its file:
// InputNotifier_unix.cpp watches a descriptor for reading, InputNotifier_win.cpp an event.
#pragma once

#include <functional>
#include <memory>

#include "WaitHandle.h"

// Calls `ready` from the event loop while it is enabled and its handle is signalled (readable).
class TInputNotifier {
 public:
  virtual ~TInputNotifier() = default;
  virtual TInputHandle Handle() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
};
std::unique_ptr<TInputNotifier> NotifyInput(TInputHandle handle, std::function<void()> ready);
