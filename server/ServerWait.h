// What the connection needs of the platform: the signal its lookup thread raises, the socket
// library held while that thread looks names up, and (WaitOnce, in Connection.h) the blocking
// wait. ServerWait_unix.cpp: a pipe and poll(); ServerWait_win.cpp: an event and select().
#pragma once

#include "WaitHandle.h"

// Signalled once, by another thread; its handle is what an event loop waits on.
class TLookupSignal {
 public:
  TLookupSignal();  // throws std::system_error
  ~TLookupSignal();
  TLookupSignal(const TLookupSignal&) = delete;
  TLookupSignal& operator=(const TLookupSignal&) = delete;
  TInputHandle Handle() const { return ReadEnd; }
  void Raise();

 private:
  TInputHandle ReadEnd = NullPortHandle;
  TInputHandle WriteEnd = NullPortHandle;  // the same event on Windows
};

// Windows' sockets started for this thread while it lives (libpq starts them for its own
// calls); nothing elsewhere.
class TSocketsInUse {
 public:
  TSocketsInUse();
  ~TSocketsInUse();
  TSocketsInUse(const TSocketsInUse&) = delete;
  TSocketsInUse& operator=(const TSocketsInUse&) = delete;

 private:
  [[maybe_unused]] bool Started = false;  // Windows' only
};

// Whether the socket is ready now for what is asked (or has failed): libpq's connect must be
// polled only then, since it takes a call as the news that the connect has ended.
bool SocketReady(int socket, bool read, bool write);
