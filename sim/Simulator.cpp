#include "Simulator.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Diagnostics.h"
#include "Frame.h"

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What ppoll waits until wake (NowNs() time; INT64_MAX: for ever): ts filled in, or nullptr.
timespec* WaitFor(int64_t wake, int64_t now, timespec& ts) {
  if (wake == INT64_MAX) return nullptr;
  const int64_t wait = std::max<int64_t>(0, wake - now);
  ts.tv_sec = wait / 1'000'000'000;
  ts.tv_nsec = wait % 1'000'000'000;
  return &ts;
}

}  // namespace

TSimulator::TSimulator(const TSimOptions& o) : Opt(o), Sensor(o.Sensor), Faults(o), Out(o) {}

void TSimulator::Trace(const std::string& line) const {
  if (Opt.Verbose) std::fprintf(stderr, "%s\n", line.c_str());
}

bool TSimulator::Setup(std::string& error) {
  if (!Opt.PortPath.empty()) {
    if (!Line.OpenDevice(Opt.PortPath, error)) return false;
  } else {
    if (!Line.OpenPty(error)) return false;
    Clients.Start(Line.Name());
  }
  return Opt.LinkPath.empty() || Link.Make(Opt.LinkPath, Line.Name(), error);
}

// The port as a real one is after its last client: nothing kept for the next, not locked.
void TSimulator::OnLastClientGone() {
  const size_t queued = Out.Size();
  Out.Clear();
  tcflush(Line.SlaveFd(), TCIFLUSH);
  ioctl(Line.SlaveFd(), TIOCNXCL);
  Trace("   port closed by its last client" +
        (queued ? "; " + std::to_string(queued) + " bytes not sent" : std::string()));
}

// Called once poll has reported the port readable. A raw line reads 0 bytes both when its
// queue is empty and when it has hung up, so 0 on the first read means gone and 0 later means
// drained. The pseudo-terminal's own master never reads 0: it says EAGAIN when empty.
bool TSimulator::ReadInput(int64_t now) {
  uint8_t buf[4096];
  for (bool first = true;; first = false) {
    const ssize_t n = read(Line.Fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      PrintError(Errno("reading " + Port(), errno));
      return false;
    }
    if (n == 0) {
      if (Line.IsPty() || !first) return true;
      PrintError(Port() + " is gone");
      return false;
    }
    RxFeed(Rx, buf, static_cast<size_t>(n), [&](const TRxFrame& frame) { OnFrame(frame, now); });
  }
}

void TSimulator::OnFrame(const TRxFrame& request, int64_t now) {
  const uint8_t result = request.Result;
  const bool sound = result != CheckNoFrame && result != CheckBadCrc;
  Trace(TraceLine("<-", Rx.RxBuffer, Rx.RxIndex,
                  DescribeRequest(result, request.Payload, request.Length)));
  if (!sound) return;
  auto reply = Sensor.Handle(result, request.Payload, request.Length, SensorNow(now));
  if (!reply) return;

  std::string meaning = reply->Meaning;
  if (reply->Cmd == RspStatus) {
    TSensorStatus s;
    DecodeStatus(reply->Payload.data(), reply->Payload.size(), s);
    meaning = DescribeStatus(s);
  }
  const auto bytes =
      Faults.Apply(reply->Frame, meaning, [this](const std::string& line) { Trace(line); });
  if (bytes) Out.Queue(*bytes, now);
}

// Writes every byte whose time has come; returns false when the port has failed.
bool TSimulator::Flush(int64_t now) {
  if (Clients.NobodyListens() && Out.Size() != 0) {
    Trace("   nobody has the port open; " + std::to_string(Out.Size()) + " bytes not sent");
    Out.Clear();
    return true;
  }
  if (const int err = Out.Flush(Line.Fd(), now); err != 0) {
    PrintError(Errno("writing " + Port(), err));
    return false;
  }
  return true;
}

// The link goes first: a client that hears the hang-up and opens the link again at once must
// find nothing there, as after an adapter pulled out, not the dying terminal.
void TSimulator::HangUp() {
  Link.Remove();
  Clients.Stop();
  Line.Close();
}

// The sensor is powered from the vehicle, not the cable: its run goes on while it is unplugged.
// What was on its way either side is lost with the line.
bool TSimulator::Pull() {
  if (!Plugged || !Line.IsPty()) return true;
  Trace(std::string(Program) + ": cable pulled out of " + Port());
  HangUp();
  Out.Clear();
  Rx = TFrameReceiver{};
  Plugged = false;
  return true;
}

bool TSimulator::PlugBack(const std::function<void(const std::string&)>& announce) {
  if (Plugged) return true;
  std::string error;
  if (!Setup(error)) {
    PrintError(error);
    return false;
  }
  Plugged = true;
  Trace(std::string(Program) + ": cable plugged back in, now " + Port());
  announce(Port());
  return true;
}

int TSimulator::Run(const sigset_t& waitMask, const volatile sig_atomic_t* stop,
                    volatile sig_atomic_t* cable,
                    const std::function<void(const std::string&)>& announce) {
  StartNs = NowNs();
  const int64_t hangupAt =
      Opt.HangupAfterSeconds ? StartNs + int64_t(*Opt.HangupAfterSeconds * 1e9) : INT64_MAX;
  Trace(std::string(Program) + ": ready on " + Port() +
        (Link.Made() ? " (link " + Opt.LinkPath + ")" : "") + ", vehicle at " +
        std::to_string(Opt.Sensor.SpeedKmh) + " km/h, " +
        std::to_string(Opt.Sensor.TruePulsesPerKm) + " pulses/km, seed " +
        std::to_string(Faults.Seed()));
  const auto lastClientGone = [this] { OnLastClientGone(); };

  while (*stop == 0) {
    int64_t now = NowNs();
    if (now >= hangupAt) {
      Trace(std::string(Program) + ": hanging up " + Port());
      HangUp();
      return 0;
    }
    if (const int asked = *cable; asked != 0) {
      *cable = 0;
      if (!(asked == SIGUSR1 ? Pull() : PlugBack(announce))) return 1;
    }
    if (!Plugged) {
      timespec timeout{};
      if (ppoll(nullptr, 0, WaitFor(hangupAt, now, timeout), &waitMask) < 0 && errno != EINTR) {
        PrintError(Errno("waiting unplugged", errno));
        return 1;
      }
      continue;
    }
    // Client events first: a request is only read after its client's open was queued, so
    // the reply is never taken for one to nobody.
    Clients.Read(lastClientGone);
    if (!Out.Blocked() && !Flush(now)) return 1;

    int64_t wake = hangupAt;
    if (Out.Size() != 0 && !Out.Blocked()) wake = std::min(wake, Out.NextDue());
    pollfd fds[2] = {{Line.Fd(), short(POLLIN | (Out.Blocked() ? POLLOUT : 0)), 0},
                     {Clients.Fd(), POLLIN, 0}};
    pollfd& p = fds[0];
    timespec timeout{};
    const int r = ppoll(fds, Clients.Known() ? 2 : 1, WaitFor(wake, now, timeout), &waitMask);
    if (r < 0) {
      if (errno == EINTR) continue;
      PrintError(Errno("waiting on " + Port(), errno));
      return 1;
    }
    now = NowNs();
    Clients.Read(lastClientGone);
    if (p.revents & POLLOUT) Out.Unblock();
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      if (!ReadInput(now)) return 1;
      if ((p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLIN)) {
        // Only a device given with --port can get here: the pty's own slave keeps it up.
        PrintError(Port() + " hung up");
        return 1;
      }
    }
  }
  Trace(std::string(Program) + ": stopped by " + strsignal(*stop));
  return 0;
}
