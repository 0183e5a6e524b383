/*
 * Turns frames and received bytes into the text of a trace. DescribeRequest and DescribeReply each
 * take the result and payload of a frame already checked, and put a failed check ahead of anything
 * the payload might say. TReceivedTrace runs its own receiver beside a copy of the bytes in
 * Pending, so each frame is printed with exactly the bytes that made it, and leftover bytes are
 * printed as skipped. Pending and the receiver must advance and be reset together, since the split
 * between noise and frame is counted from both.
 */
#include "FrameText.h"

#include <cstdio>

#include "Frame.h"

namespace {

std::string Hex2(unsigned v) {
  char buf[8];
  // The mask keeps the number to two digits, so "0xF4" and its terminator fit the buffer.
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

constexpr const char* NoFrame = "skipped: no frame";

const char* YesNo(uint8_t flag) { return IsYes(flag) ? "yes" : "no"; }

// A sound frame whose CMD is 0x00 or 0xFF reads like a failure: neither is a command or a
// reply, and both are dropped the same way.
const char* Failure(uint8_t result) {
  if (result == CheckNoFrame) return "not a frame";
  if (result == CheckBadCrc) return "bad checksum";
  return nullptr;
}

}  // namespace

std::string HexBytes(const uint8_t* p, size_t n) {
  std::string out;
  // Three characters a byte is one more than needed, as the first has no space before it: 3 bytes
  // make 8 characters.
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    char buf[4];
    // A space, two digits and the terminator fill the four bytes exactly.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    out += buf;
  }
  return out;
}

std::string DescribeRequest(uint8_t result, const uint8_t* payload, size_t n) {
  // This comes before any decoding because CheckFrame leaves the payload unwritten when it fails.
  if (const char* failure = Failure(result)) return std::string(failure) + ": no reply";
  if (result != CmdRequest) return "unknown command " + Hex2(result) + ": no reply";
  TRequest request;
  if (!DecodeRequest(payload, n, request)) return "request without a sub-command: no reply";
  // Dereferences Value, so it may be called only in a branch that has found one present.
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

std::string DescribeReply(uint8_t result, const uint8_t* payload, size_t n) {
  if (const char* failure = Failure(result)) return std::string(failure) + ": ignored";
  switch (result) {
    case RspAccepted:
      return "accepted";
    case RspRefused:
      return "refused";
    case RspStatus: {
      TSensorStatus s;
      if (!DecodeStatus(payload, n, s)) return "status reply without a status record: ignored";
      return DescribeStatus(s);
    }
    default:
      return "unknown reply " + Hex2(result) + ": ignored";
  }
}

std::string DescribeStatus(const TSensorStatus& s) {
  return std::string("status: odometer ") + YesNo(s.IsOdometer) + ", calibrated " +
         YesNo(s.IsCalibrated) + " at " + std::to_string(s.CalibrationPulses) + " pulses/km, run " +
         YesNo(s.InManualCalibration) + ", " + std::to_string(s.CurrentPulses) + " pulses, " +
         std::to_string(s.MetersToTravel) + " m, limit " + std::to_string(s.TimeLimitSeconds) +
         " s";
}

std::string TraceLine(const char* direction, const uint8_t* p, size_t n,
                      const std::string& meaning) {
  return std::string(direction) + " " + HexBytes(p, n) + "  | " + meaning;
}

void TReceivedTrace::Reset(const TLineFn& line) {
  // Must run before the receiver is replaced and the bytes lose their meaning; with nothing
  // pending it prints no line.
  Skipped(Pending.size(), line, "skipped: a frame not finished");
  Rx = TFrameReceiver{};
}

void TReceivedTrace::Skipped(size_t count, const TLineFn& line, const char* why) {
  if (count == 0) return;
  // The line is built before the erase, which removes the bytes it shows.
  line(TraceLine("<-", Pending.data(), count,
                 std::to_string(count) + (count == 1 ? " byte " : " bytes ") + why));
  Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(count));
}

void TReceivedTrace::Feed(const uint8_t* buf, size_t n, const TLineFn& line) {
  // A byte at a time, so that what each frame is made of is known to the byte.
  for (size_t i = 0; i < n; ++i) {
    // Stored before the receiver sees it, so that a frame completed by this byte finds its last
    // byte in Pending. With two noise bytes ahead of a 7-byte frame, Pending holds 9 and the first
    // 2 are reported as skipped.
    Pending.push_back(buf[i]);
    RxFeed(Rx, &buf[i], 1, [&](const TRxFrame& frame) {
      // The frame is the receiver's last RxIndex bytes; whatever came before it formed none.
      Skipped(Pending.size() - Rx.RxIndex, line, NoFrame);
      line(TraceLine("<-", Pending.data(), Pending.size(),
                     Describe(frame.Result, frame.Payload, frame.Length)));
      Pending.clear();
    });
  }
  // What is not the frame now being received formed none, and is said at once.
  Skipped(Rx.RxState == rxHunt ? Pending.size() : Pending.size() - Rx.RxIndex, line, NoFrame);
}
