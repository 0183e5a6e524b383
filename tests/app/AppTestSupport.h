// What the window tests share: a pseudo-terminal whose master end the test plays as the
// device, and frame helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// openpty with a raw line discipline on both ends, so bytes pass untouched before the port's
// own settings are applied. The test keeps its slave descriptor open: closing the window's
// port then never hangs the line up, and the test can see what waits in the slave's queue.
class TPty {
 public:
  TPty();
  ~TPty();
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  const std::string& Path() const { return path_; }
  void Write(const TBytes& bytes);         // as the device: into the port's input
  TBytes ReadAvailable();                  // what the port has written so far
  uint32_t WaitingForPort() const;         // bytes in the port's input queue
  void Unplug();                           // closes both test ends: the line hangs up

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

#include "WindowTestSupport.h"  // WaitUntil

// A frame as the device would send it.
TBytes Frame(uint8_t cmd, const TBytes& payload = {});
TBytes StatusRecord(uint8_t isOdometer, uint8_t isCalibrated, uint16_t calibrationPulses,
                    uint8_t inManual, uint16_t currentPulses, uint16_t metres, uint16_t seconds);
inline const TBytes Accepted = {0xCE, 0x04, 0x86, 0x3D, 0x8A, 0xEC};
inline const TBytes Refused = {0xCE, 0x04, 0x95, 0x1F, 0xD8, 0xEC};
inline const TBytes StatusRequest = {0xCE, 0x05, 0xF4, 0x04, 0x74, 0x71, 0xEC};

struct TWireFrame {
  uint8_t Cmd;
  TBytes Payload;
  bool operator==(const TWireFrame&) const = default;
};
// Splits the bytes the window wrote into frames; stray bytes fail the calling test.
std::vector<TWireFrame> SplitFrames(const TBytes& bytes);
