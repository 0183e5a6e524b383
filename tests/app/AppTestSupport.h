// What the window tests share beyond the common support: a status frame from its fields, the
// frames the device sends as fixed bytes, and the frames the window wrote, split apart.
#pragma once

#include <cstdint>
#include <vector>

#include "WindowTestSupport.h"  // TPty, Frame, WaitUntil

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

// Runs the application's event loop until it ends: 0 when a quit request ("Sair") had been
// queued, 7 when a marker queued behind everything already there ended it instead.
int RunEventLoopToTheEnd();
