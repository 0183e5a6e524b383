/*
 * Turns received frames, status records and system errors into text. No state is kept: PrintError
 * writes straight to standard error, while the others hand back a string and leave the printing to
 * the caller. DescribeRequest settles the CheckFrame result first and decodes the payload only for
 * a request, so the payload of a broken frame is not looked at.
 */
#include "Trace.h"

#include <cstdio>
#include <cstring>

#include "Frame.h"

namespace {

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

const char* YesNo(uint8_t flag) { return IsYes(flag) ? "yes" : "no"; }

}  // namespace

void PrintError(const std::string& what) { std::fprintf(stderr, "%s: %s\n", Program, what.c_str()); }

std::string Errno(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// The space goes before each byte but the first, so nothing trails: CE 04 86 takes 8 of the 9
// characters reserved. Four chars hold a space, two digits and the terminator; no bytes give an
// empty string.
std::string HexBytes(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    out += buf;
  }
  return out;
}

std::string DescribeRequest(uint8_t result, const uint8_t* payload, size_t n) {
  // A sound frame whose CMD is 0x00 or 0xFF reads like a failure; neither is a command, so
  // both end the same way: no reply.
  if (result == CheckNoFrame) return "not a frame: no reply";
  if (result == CheckBadCrc) return "bad checksum: no reply";
  if (result != CmdRequest) return "unknown command " + Hex2(result) + ": no reply";
  TRequest request;
  if (!DecodeRequest(payload, n, request)) return "request without a sub-command: no reply";
  // Dereferences Value, so it may be called only where Value has been tested, as the start and
  // forced-configuration cases do.
  const auto value = [&] { return std::to_string(*request.Value); };
  switch (request.Sub) {
    case SubStartManual:
      return !request.Value ? "start, without a distance" : "start a run over " + value() + " m";
    case SubFinish:
      return "finish the run";
    case SubStop:
      return "cancel the run";
    case SubStatus:
      return "status request";
    case SubForcedConfig:
      return !request.Value ? "forced configuration, without a figure"
                   : "forced configuration at " + value() + " pulses/km";
    default:
      return "unknown sub-command " + std::to_string(request.Sub) + ": no reply";
  }
}

std::string DescribeStatus(const TSensorStatus& s) {
  return std::string("status: odometer ") + YesNo(s.IsOdometer) + ", calibrated " +
         YesNo(s.IsCalibrated) + " at " + std::to_string(s.CalibrationPulses) + " pulses/km, run " +
         YesNo(s.InManualCalibration) + ", " + std::to_string(s.CurrentPulses) + " pulses, " +
         std::to_string(s.MetersToTravel) + " m, limit " + std::to_string(s.TimeLimitSeconds) +
         " s";
}
