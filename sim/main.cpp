// vestrel-sim: the odometer sensor on a pseudo-terminal. This file is the I/O around the
// device's rules (Sensor.cpp): the port, the link, the faults, the trace and the signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "Frame.h"
#include "Options.h"
#include "Receiver.h"
#include "Sensor.h"
#include "TermiosLine.h"
#include "Trace.h"

namespace {

constexpr const char* Program = "vestrel-sim";
constexpr int64_t SplitGapNs = 2'000'000;
// 115200 baud, 8N1: start bit, eight data bits, stop bit.
constexpr int64_t WireByteNs = 10 * 1'000'000'000LL / 115200;
constexpr int MaxNoiseBytes = 8;

volatile sig_atomic_t StopSignal = 0;

void OnSignal(int sig) { StopSignal = sig; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Fail(const std::string& what) { std::fprintf(stderr, "%s: %s\n", Program, what.c_str()); }

std::string Errno(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Raw, binary-transparent 115200 8N1. Flow control by characters would eat 0x11 and 0x13, and
// echo on the slave would hand our own replies back to us as input.
bool MakeRaw(int fd, std::string& error) {
  if (const int err = SetFixedLine(fd); err != 0) {
    error = Errno("cannot set the line to raw 115200 8N1", err);
    return false;
  }
  return true;
}

bool IsPtsPath(const std::string& path) {
  const std::string prefix = "/dev/pts/";
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
  return std::all_of(path.begin() + prefix.size(), path.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string ReadLink(const std::string& path) {
  std::vector<char> buf(4096);
  const ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
  return n < 0 ? std::string() : std::string(buf.data(), size_t(n));
}

// Only a link left behind by a simulator that is gone is ours to replace: a symlink to a
// /dev/pts device that no longer exists. Anything else, including a link to a live terminal
// (perhaps another simulator's), stays as it is.
bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " exists and is not a symlink; left as it is";
      return false;
    }
    const std::string old = ReadLink(link);
    // Left by a simulator that died without removing it, whose freed terminal number we have
    // just been given: it already points where it should.
    if (old == target) return true;
    if (!IsPtsPath(old)) {
      error = link + " is a symlink to '" + old + "', not to a pseudo-terminal; left as it is";
      return false;
    }
    struct stat ts {};
    if (stat(old.c_str(), &ts) == 0) {
      error = link + " points to " + old +
              ", which is still in use (another simulator?); left as it is";
      return false;
    }
    if (unlink(link.c_str()) != 0 && errno != ENOENT) {
      error = Errno("cannot remove the stale link " + link, errno);
      return false;
    }
  } else if (errno != ENOENT) {
    error = Errno("cannot examine " + link, errno);
    return false;
  }
  // symlink() never replaces: whatever appeared meanwhile is left alone.
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = Errno("cannot create the link " + link, errno);
    return false;
  }
  return true;
}

struct TOutByte {
  int64_t DueNs;
  uint8_t Byte;
};

class TSimulator {
 public:
  explicit TSimulator(const TSimOptions& o)
      : Opt(o), Sensor(o.Sensor), Seed(o.Seed ? *o.Seed : std::random_device{}()), Rng(Seed) {}

  ~TSimulator() {
    CloseFds();
    RemoveLink();
  }

  bool Setup(std::string& error) { return Opt.PortPath.empty() ? OpenPty(error) : OpenPort(error); }

  bool Link(std::string& error) {
    if (Opt.LinkPath.empty()) return true;
    if (!MakeLink(Opt.LinkPath, PortName, error)) return false;
    LinkMade = true;
    return true;
  }

  const std::string& Port() const { return PortName; }

  int Run(const sigset_t& waitMask);

 private:
  bool OpenPty(std::string& error);
  bool OpenPort(std::string& error);
  void CloseFds();
  void WatchClients();
  void ReadClientEvents();
  bool NobodyListens() const { return ClientsKnown && Clients == 0; }
  void RemoveLink();
  void Trace(const std::string& line) const {
    if (Opt.Verbose) std::fprintf(stderr, "%s\n", line.c_str());
  }
  bool Chance(double rate) {
    if (rate <= 0) return false;
    if (rate >= 1) return true;
    return std::uniform_real_distribution<double>(0, 1)(Rng) < rate;
  }
  TSimMillis SensorNow(int64_t ns) const { return (ns - StartNs) / 1'000'000; }
  int64_t StartOf(size_t k, int64_t lineFree) const;
  bool ReadInput(int64_t now);
  void OnFrame(const TRxFrame& frame, int64_t now);
  void Queue(std::vector<uint8_t> bytes, int64_t now);
  bool Flush(int64_t now);

  TSimOptions Opt;
  TSimSensor Sensor;
  uint64_t Seed;
  std::mt19937_64 Rng;
  TFrameReceiver Rx;
  int PortFd = -1;
  int SlaveFd = -1;  // held so the pty lives on while no client has it open
  // Clients of the pty, counted from the open and close events of its device node.
  int WatchFd = -1;
  int Clients = 0;
  bool ClientsKnown = false;
  std::string PortName;
  bool LinkMade = false;
  std::deque<TOutByte> Out;
  int64_t LineFreeNs = 0;  // --wire-speed: when the line can take the next byte
  bool OutBlocked = false;
  int64_t StartNs = NowNs();
};

bool TSimulator::OpenPty(std::string& error) {
  PortFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (PortFd < 0) {
    error = Errno("cannot create a pseudo-terminal", errno);
    return false;
  }
  char name[128];
  if (grantpt(PortFd) != 0 || unlockpt(PortFd) != 0 || ptsname_r(PortFd, name, sizeof name) != 0) {
    error = Errno("cannot set up the pseudo-terminal", errno);
    return false;
  }
  PortName = name;
  // Without an open slave the master reads EIO and polls as hung up whenever no client is
  // connected, and the line settings would be lost each time a client closes.
  SlaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (SlaveFd < 0) {
    error = Errno("cannot open " + PortName, errno);
    return false;
  }
  if (!MakeRaw(SlaveFd, error)) return false;
  if (fcntl(PortFd, F_SETFL, fcntl(PortFd, F_GETFL) | O_NONBLOCK) != 0) {
    error = Errno("cannot make the pseudo-terminal non-blocking", errno);
    return false;
  }
  WatchClients();
  return true;
}

// Holding the slave keeps the line alive between clients, which a real port is not: there,
// bytes that arrive while nobody has the port open are lost, and the last close clears
// exclusive mode. Without this a reply meant for a client that has gone would be the first
// thing the next client reads, and a client that died holding TIOCEXCL would lock out every
// later one. Where the events cannot be had, the line simply stays as it is.
void TSimulator::WatchClients() {
  WatchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (WatchFd < 0) return;
  ClientsKnown = inotify_add_watch(WatchFd, PortName.c_str(), IN_OPEN | IN_CLOSE) >= 0;
}

void TSimulator::ReadClientEvents() {
  alignas(inotify_event) char buf[4096];
  while (ClientsKnown) {
    const ssize_t n = read(WatchFd, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED)) {
        ClientsKnown = false;  // the count is lost; stop guessing
        return;
      }
      if (e->mask & IN_OPEN) ++Clients;
      if ((e->mask & IN_CLOSE) && Clients > 0 && --Clients == 0) {
        const size_t queued = Out.size();
        Out.clear();
        OutBlocked = false;
        tcflush(SlaveFd, TCIFLUSH);
        ioctl(SlaveFd, TIOCNXCL);
        Trace("   port closed by its last client" +
              (queued ? "; " + std::to_string(queued) + " bytes not sent" : std::string()));
      }
    }
  }
}

bool TSimulator::OpenPort(std::string& error) {
  PortName = Opt.PortPath;
  PortFd = open(PortName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (PortFd < 0) {
    error = Errno("cannot open " + PortName, errno);
    return false;
  }
  // Our end of the cable is ours alone; the tool must open the other end.
  if (flock(PortFd, LOCK_EX | LOCK_NB) != 0) {
    error = Errno(PortName + " is in use", errno);
    return false;
  }
  if (!MakeRaw(PortFd, error)) {
    error = PortName + ": " + error;
    return false;
  }
  return true;
}

void TSimulator::CloseFds() {
  for (int* fd : {&PortFd, &SlaveFd, &WatchFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  ClientsKnown = false;
}

void TSimulator::RemoveLink() {
  // Someone may have put their own link there meanwhile; only ours goes.
  if (LinkMade && ReadLink(Opt.LinkPath) == PortName) unlink(Opt.LinkPath.c_str());
  LinkMade = false;
}

// Called once poll has reported the port readable. A raw line reads 0 bytes both when its
// queue is empty and when it has hung up, so 0 on the first read means gone and 0 later means
// drained. The pseudo-terminal's own master never reads 0: it says EAGAIN when empty.
bool TSimulator::ReadInput(int64_t now) {
  uint8_t buf[4096];
  for (bool first = true;; first = false) {
    const ssize_t n = read(PortFd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      Fail(Errno("reading " + PortName, errno));
      return false;
    }
    if (n == 0) {
      if (Opt.PortPath.empty() || !first) return true;
      Fail(PortName + " is gone");
      return false;
    }
    RxPoll(Rx, buf, static_cast<size_t>(n), [&](const TRxFrame& frame) { OnFrame(frame, now); });
  }
}

void TSimulator::OnFrame(const TRxFrame& request, int64_t now) {
  const uint8_t result = request.Result;
  const bool sound = result != CheckNoFrame && result != CheckBadCrc;
  Trace("<- " + HexBytes(Rx.RxBuffer, Rx.RxIndex) + "  | " +
        DescribeRequest(result, request.Payload, request.Length));
  if (!sound) return;
  auto reply = Sensor.Handle(result, request.Payload, request.Length, SensorNow(now));
  if (!reply) return;

  std::string meaning = reply->Meaning;
  if (reply->Cmd == RspStatus) {
    TSensorStatus s;
    DecodeStatus(reply->Payload.data(), reply->Payload.size(), s);
    meaning = DescribeStatus(s);
  }
  if (Chance(Opt.DropRate)) {
    Trace("   reply dropped (" + meaning + ")");
    return;
  }
  std::vector<uint8_t> bytes;
  if (Chance(Opt.NoiseRate)) {
    const int count = std::uniform_int_distribution<int>(1, MaxNoiseBytes)(Rng);
    std::uniform_int_distribution<int> any(0, 255);
    while (int(bytes.size()) < count) {
      const auto b = static_cast<uint8_t>(any(Rng));
      if (b != FrameStart) bytes.push_back(b);
    }
    Trace("-> " + HexBytes(bytes.data(), bytes.size()) + "  | noise");
  }
  std::vector<uint8_t> frame = reply->Frame;
  if (Chance(Opt.CorruptRate)) {
    const size_t at = std::uniform_int_distribution<size_t>(0, frame.size() - 1)(Rng);
    const int bit = std::uniform_int_distribution<int>(0, 7)(Rng);
    frame[at] ^= static_cast<uint8_t>(1u << bit);
    meaning += "; bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
  }
  Trace("-> " + HexBytes(frame.data(), frame.size()) + "  | " + meaning);
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  Queue(std::move(bytes), now);
}

void TSimulator::Queue(std::vector<uint8_t> bytes, int64_t now) {
  int64_t due = now + int64_t{Opt.ReplyDelayMs} * 1'000'000;
  // Replies leave in the order they were made, even when split ones overlap.
  if (!Out.empty()) due = std::max(due, Out.back().DueNs + (Opt.Split ? SplitGapNs : 0));
  for (uint8_t b : bytes) {
    Out.push_back({due, b});
    if (Opt.Split) due += SplitGapNs;
  }
}

int64_t TSimulator::StartOf(size_t k, int64_t lineFree) const {
  return Opt.WireSpeed ? std::max(Out[k].DueNs, lineFree) : Out[k].DueNs;
}

// Writes every byte whose time has come; returns false when the port has failed.
bool TSimulator::Flush(int64_t now) {
  if (NobodyListens() && !Out.empty()) {
    Trace("   nobody has the port open; " + std::to_string(Out.size()) + " bytes not sent");
    Out.clear();
    return true;
  }
  std::vector<uint8_t> chunk;
  std::vector<int64_t> starts;
  int64_t line = LineFreeNs;
  for (size_t k = 0; k < Out.size(); ++k) {
    const int64_t start = StartOf(k, line);
    if (start > now) break;
    chunk.push_back(Out[k].Byte);
    starts.push_back(start);
    line = start + WireByteNs;
  }
  if (chunk.empty()) return true;
  const ssize_t n = write(PortFd, chunk.data(), chunk.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      OutBlocked = errno != EINTR;
      return true;
    }
    Fail(Errno("writing " + PortName, errno));
    return false;
  }
  OutBlocked = size_t(n) < chunk.size();
  if (n > 0) LineFreeNs = starts[size_t(n) - 1] + WireByteNs;
  Out.erase(Out.begin(), Out.begin() + n);
  return true;
}

int TSimulator::Run(const sigset_t& waitMask) {
  StartNs = NowNs();
  const int64_t hangupAt =
      Opt.HangupAfterSeconds ? StartNs + int64_t(*Opt.HangupAfterSeconds * 1e9) : INT64_MAX;
  Trace(std::string(Program) + ": ready on " + PortName +
        (LinkMade ? " (link " + Opt.LinkPath + ")" : "") + ", vehicle at " +
        std::to_string(Opt.Sensor.SpeedKmh) + " km/h, " +
        std::to_string(Opt.Sensor.TruePulsesPerKm) + " pulses/km, seed " + std::to_string(Seed));

  while (StopSignal == 0) {
    int64_t now = NowNs();
    if (now >= hangupAt) {
      Trace(std::string(Program) + ": hanging up " + PortName);
      CloseFds();
      RemoveLink();
      return 0;
    }
    // Client events first: a request is only read after its client's open was queued, so
    // the reply is never taken for one to nobody.
    ReadClientEvents();
    if (!OutBlocked && !Flush(now)) return 1;

    int64_t wake = hangupAt;
    if (!Out.empty() && !OutBlocked) wake = std::min(wake, StartOf(0, LineFreeNs));
    pollfd fds[2] = {{PortFd, short(POLLIN | (OutBlocked ? POLLOUT : 0)), 0}, {WatchFd, POLLIN, 0}};
    pollfd& p = fds[0];
    timespec timeout{};
    timespec* t = nullptr;
    if (wake != INT64_MAX) {
      const int64_t wait = std::max<int64_t>(0, wake - now);
      timeout.tv_sec = wait / 1'000'000'000;
      timeout.tv_nsec = wait % 1'000'000'000;
      t = &timeout;
    }
    const int r = ppoll(fds, ClientsKnown ? 2 : 1, t, &waitMask);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(Errno("waiting on " + PortName, errno));
      return 1;
    }
    now = NowNs();
    ReadClientEvents();
    if (p.revents & POLLOUT) OutBlocked = false;
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      if (!ReadInput(now)) return 1;
      if ((p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLIN)) {
        // Only a device given with --port can get here: the pty's own slave keeps it up.
        Fail(PortName + " hung up");
        return 1;
      }
    }
  }
  Trace(std::string(Program) + ": stopped by " + strsignal(StopSignal));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TSimOptions options;
  std::string error;
  if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    Fail(error);
    std::fprintf(stderr, "Try '%s --help' for the options.\n", Program);
    return 2;
  }
  if (options.Help) {
    std::fputs(SimUsage(Program).c_str(), stdout);
    return 0;
  }

  // The stop signals are blocked except inside ppoll, so none can slip in between the test of
  // the flag and the wait.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigset_t stops, waitMask;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&stops, sig);
  }
  sigprocmask(SIG_BLOCK, &stops, &waitMask);
  signal(SIGPIPE, SIG_IGN);

  int status = 1;
  {
    TSimulator sim(options);
    if (!sim.Setup(error) || !sim.Link(error)) {
      Fail(error);
      return 1;
    }
    std::printf("%s\n", sim.Port().c_str());
    std::fflush(stdout);
    status = sim.Run(waitMask);
  }
  return status;
}
