// Frames built by hand, of any length, including those EncodeFrame refuses to build: the
// receiver and the frame check must be shown what a device could send, not only what we do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Frame.h"

inline std::vector<uint8_t> RawFrame(uint8_t cmd, const std::vector<uint8_t>& payload) {
  const size_t n = payload.size();
  std::vector<uint8_t> f(n + 6);
  f[0] = FrameStart;
  f[1] = static_cast<uint8_t>(n + 4);
  f[2] = cmd;
  std::copy(payload.begin(), payload.end(), f.begin() + 3);
  const uint16_t crc = Crc16(f.data() + 1, static_cast<uint16_t>(n + 2));
  f[n + 3] = static_cast<uint8_t>(crc >> 8);
  f[n + 4] = static_cast<uint8_t>(crc);
  f[n + 5] = FrameEnd;
  return f;
}
