// The line as a test or a benchmark sees it from outside the window: frames built as a device
// sends them, a plain program's raw descriptor on a port, and frames read back through the
// link's own receiver.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "Commands.h"
#include "Receiver.h"

using TBytes = std::vector<uint8_t>;

// A frame as the device would send it.
TBytes Frame(uint8_t cmd, const TBytes& payload = {});
TBytes StatusFrame(const TSensorStatus& status);

// A descriptor on the port at path, set to the device's fixed line, raw, as a plain program
// would open it (non-blocking, not inherited); -1 with errno set when it cannot be had.
int OpenRaw(const std::string& path);

struct TReply {
  uint8_t Cmd = 0;
  TBytes Payload;
};

// Reads from a descriptor it does not own. Whatever has been read is handed to the receiver a
// buffer at a time, so frames beyond the one asked for wait here for the next call.
class TFrameReader {
 public:
  explicit TFrameReader(int fd) : ReadFd(fd) {}

  // The next sound frame, or nothing within the time; frames that fail their check and the
  // bytes between frames are skipped, as the window's receiver skips them.
  std::optional<TReply> ReadFrame(int timeoutMs = 3000);
  // Bytes as they come, until count arrived or the time is up; arrivals gets each read's time.
  // Frames already taken from the line and not yet asked for come first, byte for byte.
  TBytes ReadRaw(size_t count, int timeoutMs, std::vector<int64_t>* arrivals = nullptr);

 private:
  struct TTaken {
    TReply Reply;
    TBytes Raw;
  };
  bool ReadMore(int64_t deadline);  // appends to Pending; false at end of file or time up

  int ReadFd;
  TBytes Pending;  // read, not yet through the receiver
  std::deque<TTaken> Taken;
  TFrameReceiver Rx;
};

// The tool's end of the line: a raw descriptor of its own, and its frames.
class TTestPort : public TFrameReader {
 public:
  explicit TTestPort(const std::string& path);  // OpenRaw, or throws
  explicit TTestPort(int fd);                   // takes over an open descriptor
  ~TTestPort();
  TTestPort(const TTestPort&) = delete;
  TTestPort& operator=(const TTestPort&) = delete;

  void Send(const TBytes& bytes);  // one write, or throws

  const int Fd;
};

// Asks the simulator behind fd for its status and returns the payload of the sound reply, or
// nothing within the time.
std::optional<TBytes> AskStatus(int fd, int timeoutMs = 3000);
