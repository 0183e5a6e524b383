// Writes the seed corpora: every request and reply of the command set as the codec builds them,
// the frame shapes at the edges of the receiver and the frame check, and the texts an operator
// types. Usage: make_seeds <corpus dir>; it writes <dir>/<target>/<name>. The output is
// committed, so this only needs running again when the command set changes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Frame.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path Root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = Root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::perror((dir / name).c_str());
    std::exit(1);
  }
}

Bytes Frame(uint8_t cmd, const Bytes& payload) { return EncodeFrame(cmd, payload); }

// A frame of any LEN, with a correct checksum where it has room for one; EncodeFrame stops at
// 200 payload bytes, the receiver and the frame check go further.
Bytes RawFrame(uint8_t len, uint8_t cmd, uint8_t fill) {
  Bytes f = {FrameStart, len, cmd};
  for (int i = 3; i < len - 1; ++i) f.push_back(static_cast<uint8_t>(fill + i));
  if (len >= 4) {
    const uint16_t crc = Crc16(f.data() + 1, static_cast<uint16_t>(len - 2));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
  }
  f.push_back(FrameEnd);
  return f;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Named {
  std::string Name;
  Bytes Frame;
};

std::vector<Named> CommandSetFrames() {
  std::vector<Named> frames;
  for (uint16_t metres : {10, 20, 500, 2000}) {
    const auto p = StartManualRequest(metres);
    frames.push_back(
        {"start-" + std::to_string(metres), Frame(CmdRequest, Bytes(p.begin(), p.end()))});
  }
  frames.push_back({"finish", Frame(CmdRequest, {SubFinish})});
  frames.push_back({"stop", Frame(CmdRequest, {SubStop})});
  frames.push_back({"status-request", Frame(CmdRequest, {SubStatus})});
  for (uint16_t pulses : {1, 1000, 65535}) {
    const auto p = ForcedConfigRequest(pulses);
    frames.push_back(
        {"forced-" + std::to_string(pulses), Frame(CmdRequest, Bytes(p.begin(), p.end()))});
  }
  frames.push_back({"accepted", Frame(RspAccepted, {})});
  frames.push_back({"refused", Frame(RspRefused, {})});
  frames.push_back({"accepted-with-payload", Frame(RspAccepted, {0x01, 0x02})});

  TSensorStatus s;
  s.IsOdometer = 1;
  s.CalibrationPulses = 1000;
  s.InManualCalibration = 1;
  s.CurrentPulses = 10;
  s.MetersToTravel = 20;
  s.TimeLimitSeconds = 60;
  Bytes record(StatusRecordSize);
  EncodeStatus(s, record.data());
  frames.push_back({"status-running", Frame(RspStatus, record)});
  s.InManualCalibration = 0;
  s.IsCalibrated = 1;
  EncodeStatus(s, record.data());
  frames.push_back({"status-idle", Frame(RspStatus, record)});
  frames.push_back({"status-long", Frame(RspStatus, record + Bytes{0xAA, 0xBB})});
  frames.push_back({"status-short", Frame(RspStatus, Bytes(record.begin(), record.begin() + 13))});
  frames.push_back(
      {"status-not-4", Frame(RspStatus, Bytes{5} + Bytes(record.begin() + 1, record.end()))});
  frames.push_back({"status-empty", Frame(RspStatus, {})});
  frames.push_back({"cmd-00", Frame(0x00, {})});
  frames.push_back({"cmd-ff", Frame(0xFF, {})});
  frames.push_back({"payload-200", Frame(0x40, Bytes(200, 0x04))});
  frames.push_back({"len-1", {FrameStart, 0x01, 0x86, FrameEnd}});
  frames.push_back({"len-208", RawFrame(208, RspStatus, 4)});
  frames.push_back({"len-209", RawFrame(209, RspAccepted, 0)});
  return frames;
}

// The check_frame input: `total`, then the bytes.
void CheckFrameSeeds(const std::vector<Named>& frames) {
  const std::string t = "fuzz_check_frame";
  for (const Named& f : frames) {
    const auto total = static_cast<uint8_t>(f.Frame.size());
    Write(t, f.Name, Bytes{total} + f.Frame);
    Write(t, f.Name + "-no-end", Bytes{static_cast<uint8_t>(total - 1)} + f.Frame);
    Write(t, f.Name + "-extra", Bytes{static_cast<uint8_t>(total + 1)} + f.Frame + Bytes{0xCE});
  }
  const Bytes status = Frame(CmdRequest, {SubStatus});
  for (uint8_t len : {0x01, 0x04, 0x07, 0xFF}) {
    Bytes f = status;
    f[1] = len;
    Write(t, "status-request-len-" + std::to_string(len), Bytes{7} + f);
  }
  // 205 payload bytes: LEN 209 and no end byte fit the 210 bytes accepted.
  Write(t, "payload-205", Bytes{210} + RawFrame(209, RspStatus, 4));
}

// The receiver input: the stream's bytes in front, the schedule read backwards from the end
// (see Schedule.h).
struct Step {
  Bytes Chunk;
  uint8_t Ticks = 1;
  uint8_t Flags = 0;
  uint8_t Fault = 0;  // ref::PortFault
  uint8_t Answers = 0;
};

Bytes Schedule(const std::vector<Step>& steps) {
  Bytes front;
  Bytes back;
  for (const Step& s : steps) {
    front = front + s.Chunk;
    back.push_back(static_cast<uint8_t>(s.Ticks | s.Flags << 2 | s.Fault << 6));
    back.push_back(s.Answers);
    back.push_back(static_cast<uint8_t>(s.Chunk.size()));
  }
  return front + Bytes(back.rbegin(), back.rend());
}

// fuzz_receiver and fuzz_reply read the same input.
void ReceiverSeeds(const std::string& t, const std::vector<Named>& frames) {
  for (const Named& f : frames) {
    if (f.Frame.size() > 255) continue;
    Write(t, f.Name, Schedule({{f.Frame}}));
  }
  const Bytes accepted = Frame(RspAccepted, {});
  const Bytes refused = Frame(RspRefused, {});
  Bytes record(StatusRecordSize);
  EncodeStatus(TSensorStatus{1, 1, 1000, 1, 10, 20, 60}, record.data());
  const Bytes status = Frame(RspStatus, record);

  // Every pending request answered at once, with a nested tick in each box finding a refusal.
  Write(t, "all-pending-accepted-nested",
        Schedule({{accepted + refused + status, 1, 0x0F, 0, 0xFF}, {{}, 3}}));
  Write(t, "all-pending-refused", Schedule({{refused, 1, 0x0F, 0, 0}}));
  Write(t, "stop-finish-accepted", Schedule({{accepted, 1, 0x06, 0, 0}}));
  // Byte by byte, a tick after each.
  std::vector<Step> trickle;
  for (uint8_t b : status + accepted) trickle.push_back({{b}, 1, 0x01});
  Write(t, "trickle", Schedule(trickle));
  // A port failure on the pass that follows the end byte keeps the frame for the next tick.
  Write(t, "fail-after-end", Schedule({{accepted + status, 1, 0x08, 2}, {{}, 1}}));
  Write(t, "noise-then-frames",
        Schedule({{Bytes{0x00, 0xEC, 0x12, 0xCE, 0x00} + Bytes(210, 0x55) + status, 2, 0x01},
                  {accepted, 1}}));
  Write(t, "bad-end-then-start",
        Schedule({{Bytes{0xCE, 0x04, 0x86, 0x3D, 0x8A, 0xCE} + refused, 2, 0x01}}));
  Write(t, "len-0", Schedule({{Bytes{0xCE, 0x00} + Bytes(220, 0xCE) + accepted, 2, 0x01}}));
  Write(t, "len-210", Schedule({{Bytes{0xCE, 210} + Bytes(208, 0x11) + refused, 2, 0x08}}));
  Write(t, "two-frames-one-chunk", Schedule({{status + accepted, 1, 0x02}, {{}, 1}}));
}

void StrToIntSeeds() {
  const std::string t = "fuzz_str_to_int";
  const char* texts[] = {"10",
                         "2000",
                         "9",
                         "2001",
                         "-5",
                         "65536",
                         "",
                         "   500",
                         "+7",
                         "0",
                         "$FF",
                         "x1f",
                         "X10",
                         "0x7FFFFFFF",
                         "0X80000000",
                         "$FFFFFFFF",
                         "$100000000",
                         "-$10",
                         " -0x1",
                         "2147483647",
                         "2147483648",
                         "-2147483648",
                         "-2147483649",
                         "99999999999999999999",
                         "12a",
                         "1 ",
                         "0x",
                         "$",
                         "-",
                         "+-1",
                         "1e3",
                         "\t5",
                         "00000000000000000012"};
  int k = 0;
  for (const char* text : texts) {
    const std::string s(text);
    Write(t, "latin1-" + std::to_string(k++), Bytes{0} + Bytes(s.begin(), s.end()));
  }
  // As UTF-16 code units: a plain number, a fullwidth digit; then the two texts whose error
  // message once came back cut or altered, kept as regression cases.
  const std::pair<const char*, std::u16string> wide[] = {
      {"utf16-plain", u"500"},
      {"utf16-fullwidth-digit", u"\uFF15"},
      {"regression-lone-surrogate", u"1\xD800"},
      {"regression-embedded-nul", std::u16string(u"1\0"
                                                 u"2",
                                                 3)},
  };
  for (const auto& [name, w] : wide) {
    Bytes b = {1};
    for (char16_t c : w) {
      b.push_back(static_cast<uint8_t>(c & 0xFF));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
    Write(t, name, b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  Root = argv[1];
  const std::vector<Named> frames = CommandSetFrames();
  CheckFrameSeeds(frames);
  ReceiverSeeds("fuzz_receiver", frames);
  ReceiverSeeds("fuzz_reply", frames);
  StrToIntSeeds();
  return 0;
}
