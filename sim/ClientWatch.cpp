#include "ClientWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

void TClientWatch::Start(const std::string& device) {
  Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Inotify < 0) return;
  CountKnown = inotify_add_watch(Inotify, device.c_str(), IN_OPEN | IN_CLOSE) >= 0;
}

void TClientWatch::Stop() {
  if (Inotify >= 0) close(Inotify);
  Inotify = -1;
  CountKnown = false;
}

void TClientWatch::Read(const std::function<void()>& onLastClose) {
  alignas(inotify_event) char buf[4096];
  while (CountKnown) {
    const ssize_t n = read(Inotify, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED)) {
        CountKnown = false;  // the count is lost; stop guessing
        return;
      }
      if (e->mask & IN_OPEN) ++Clients;
      if ((e->mask & IN_CLOSE) && Clients > 0 && --Clients == 0) onLastClose();
    }
  }
}
