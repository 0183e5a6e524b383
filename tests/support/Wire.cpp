/*
 * Builds frames with the link's encoder and reads them back through its receiver. In TFrameReader,
 * bytes go from the descriptor to Pending, and through the receiver to Taken as decoded frames
 * with their raw bytes. ReadFrame and ReadRaw share both queues, so calls can be mixed without
 * losing a frame already decoded.
 */
#include "Wire.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "Frame.h"
#include "TermiosLine.h"

TBytes Frame(uint8_t cmd, const TBytes& payload) { return EncodeFrame(cmd, payload); }

TBytes StatusFrame(const TSensorStatus& status) {
  TBytes record(StatusRecordSize);
  EncodeStatus(status, record.data());
  return Frame(RspStatus, record);
}

int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (const int err = SetFixedLine(fd); err != 0) {
    close(fd);
    // Set after close, which may itself overwrite errno.
    errno = err;
    return -1;
  }
  return fd;
}

bool TFrameReader::ReadMore(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  if (left <= 0) return false;
  pollfd p{ReadFd, POLLIN, 0};
  if (poll(&p, 1, int(left)) <= 0) return false;
  uint8_t buf[4096];
  const ssize_t n = read(ReadFd, buf, sizeof buf);
  if (n <= 0) return false;
  Pending.insert(Pending.end(), buf, buf + n);
  return true;
}

std::optional<TReply> TFrameReader::ReadFrame(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (Taken.empty()) {
    if (Pending.empty() && !ReadMore(deadline)) return std::nullopt;
    // One buffer can complete several frames, so each is copied into Taken and the loop runs again
    // only if none was sound. The raw bytes are kept beside the payload for ReadRaw.
    RxFeed(Rx, Pending.data(), Pending.size(), [&](const TRxFrame& f) {
      if (f.Result == CheckNoFrame || f.Result == CheckBadCrc) return;
      Taken.push_back({{f.Result, TBytes(f.Payload, f.Payload + f.Length)},
                       TBytes(Rx.RxBuffer, Rx.RxBuffer + Rx.RxIndex)});
    });
    Pending.clear();
  }
  TReply reply = std::move(Taken.front().Reply);
  Taken.pop_front();
  return reply;
}

TBytes TFrameReader::ReadRaw(size_t count, int timeoutMs, std::vector<int64_t>* arrivals) {
  TBytes raw;
  // Decoded frames arrived before anything in Pending, so their bytes go back in front of it.
  // Bytes beyond count stay in Pending for the next call of either kind.
  for (const TTaken& t : Taken) raw.insert(raw.end(), t.Raw.begin(), t.Raw.end());
  Taken.clear();
  Pending.insert(Pending.begin(), raw.begin(), raw.end());
  const int64_t deadline = NowMs() + timeoutMs;
  while (Pending.size() < count) {
    if (!ReadMore(deadline)) break;
    // One time per read, not per byte; bytes already held add no entry.
    if (arrivals) arrivals->push_back(NowMs());
  }
  const size_t n = std::min(count, Pending.size());
  TBytes out(Pending.begin(), Pending.begin() + long(n));
  Pending.erase(Pending.begin(), Pending.begin() + long(n));
  return out;
}

namespace {

int OpenRawOrThrow(const std::string& path) {
  const int fd = OpenRaw(path);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

}  // namespace

TTestPort::TTestPort(const std::string& path) : TTestPort(OpenRawOrThrow(path)) {}

// The base class only borrows the descriptor; this class closes it.
TTestPort::TTestPort(int fd) : TFrameReader(fd), Fd(fd) {}

TTestPort::~TTestPort() { close(Fd); }

void TTestPort::Send(const TBytes& bytes) {
  if (write(Fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
    throw std::runtime_error("short write");
}

std::optional<TBytes> AskStatus(int fd, int timeoutMs) {
  const TBytes request = Frame(CmdRequest, {SubStatus});
  if (write(fd, request.data(), request.size()) != ssize_t(request.size())) return std::nullopt;
  TFrameReader reader(fd);
  const int64_t deadline = NowMs() + timeoutMs;
  // Other replies are skipped against one shared deadline: with 3000 ms allowed and 1200 spent,
  // the next read gets 1800. The clamp keeps a passed deadline at zero, where only frames already
  // taken are still returned.
  while (const auto reply = reader.ReadFrame(int(std::max<int64_t>(deadline - NowMs(), 0))))
    if (reply->Cmd == RspStatus) return reply->Payload;
  return std::nullopt;
}
