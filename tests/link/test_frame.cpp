// Frame codec: the checksum against an independent implementation, the worked frames, every
// way CheckFrame can refuse input, and that it never touches a byte it was not given.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CommPort.h"
#include "Frame.h"
#include "Pty.h"
#include "RawFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds size bytes that end exactly where an inaccessible page begins, so touching anything past
// the last byte faults at once, with or without a sanitizer.
class TGuardedBuffer {
 public:
  // Maps two pages and closes the second, then places the data so that its last byte is the last
  // one of the open page. With 4096-byte pages and size 7 the data starts at offset 4089, and
  // index 7 faults. The size must not exceed one page. Content longer than size is cut, and
  // shorter content leaves the rest at Fill.
  TGuardedBuffer(const Bytes& content, size_t size) {
    Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Base = static_cast<uint8_t*>(
        mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (Base == MAP_FAILED) throw std::runtime_error("mmap");
    if (mprotect(Base + Page, Page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    // With size 0 this points at the closed page itself, so reading even the first byte faults;
    // the "total 0" case depends on that.
    Data = Base + Page - size;
    // The fill goes in before the content, so that every byte the tested code leaves alone can be
    // recognised afterwards.
    std::memset(Data, Fill, size);
    std::copy_n(content.begin(), std::min(size, content.size()), Data);
  }
  // One call releases both pages, the closed one included.
  ~TGuardedBuffer() { munmap(Base, 2 * Page); }
  // A copy would unmap the same pages a second time.
  TGuardedBuffer(const TGuardedBuffer&) = delete;
  TGuardedBuffer& operator=(const TGuardedBuffer&) = delete;

  uint8_t* data() { return Data; }
  static constexpr uint8_t Fill = 0xA5;

 private:
  size_t Page = 0;
  uint8_t* Base = nullptr;
  uint8_t* Data = nullptr;
};

// Gives 1, 8, 15 and so on, wrapping at 256. Since 7 is odd, no value repeats within 256 bytes, so
// a shifted, lost or doubled byte shows up in a comparison.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// boost::crc_xmodem_t, not crc_xmodem_type: the latter is a reflected variant kept in Boost
// under an old, wrong name and disagrees with XMODEM from the first byte.
uint16_t BoostCrc(const uint8_t* data, size_t n) {
  boost::crc_xmodem_t crc;
  crc.process_bytes(data, n);
  return crc.checksum();
}

// ---- Crc16 ----

TEST(Crc16, CheckValueAndEmptyInput) {
  // The customary check input for CRCs, whose XMODEM result is 0x31C3. The length 9 leaves out the
  // terminating zero.
  const char* check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
  // A null pointer is allowed when the length is 0, and the result is then the starting value.
  EXPECT_EQ(Crc16(nullptr, 0), 0x0000);
  EXPECT_EQ(BoostCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3) << "reference itself";
}

TEST(Crc16, MatchesBoostXmodemOnRandomData) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  // 65535 is the largest length that the 16-bit length argument of Crc16 can carry; the last check
  // uses all of it.
  Bytes data(65535);
  for (auto& b : data) b = static_cast<uint8_t>(byte(rng));
  for (size_t n = 0; n <= 300; ++n)
    ASSERT_EQ(Crc16(data.data(), static_cast<uint16_t>(n)), BoostCrc(data.data(), n)) << n;
  // The largest offset and the longest piece below add up to 1000 + 64534 = 65534, which stays
  // inside the data.
  std::uniform_int_distribution<size_t> offset(0, 1000);
  for (size_t n : {1000u, 4096u, 40000u, 64534u}) {
    const size_t at = offset(rng);
    ASSERT_EQ(Crc16(data.data() + at, static_cast<uint16_t>(n)), BoostCrc(data.data() + at, n))
        << n;
  }
  EXPECT_EQ(Crc16(data.data(), 65535), BoostCrc(data.data(), 65535));
}

// ---- EncodeFrame ----

struct TEncodeCase {
  const char* name;
  uint8_t cmd;
  Bytes payload;
  Bytes frame;
};

// LEN counts itself, CMD, the payload and the two checksum bytes, so it is the payload length plus
// 4, and the whole frame is two bytes longer than LEN. The status request has one payload byte:
// LEN 5, 7 bytes in all. Distances go high byte first: 500 is 01 F4.
TEST(EncodeFrame, WorkedFrames) {
  const TEncodeCase cases[] = {
      {"status request", 0xF4, {0x04}, {0xCE, 0x05, 0xF4, 0x04, 0x74, 0x71, 0xEC}},
      {"start 20 m",
       0xF4,
       {0x01, 0x00, 0x14},
       {0xCE, 0x07, 0xF4, 0x01, 0x00, 0x14, 0x57, 0xED, 0xEC}},
      {"start 500 m",
       0xF4,
       {0x01, 0x01, 0xF4},
       {0xCE, 0x07, 0xF4, 0x01, 0x01, 0xF4, 0x99, 0xF2, 0xEC}},
      {"empty payload is six bytes", 0x86, {}, {0xCE, 0x04, 0x86, 0x3D, 0x8A, 0xEC}},
      {"refusal", 0x95, {}, {0xCE, 0x04, 0x95, 0x1F, 0xD8, 0xEC}},
      {"status reply",
       0x40,
       {0x04, 0x00, 0x00, 0x01, 0x00, 0x03, 0xE8, 0x01, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x3C},
       {0xCE, 0x12, 0x40, 0x04, 0x00, 0x00, 0x01, 0x00, 0x03, 0xE8,
        0x01, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x3C, 0xB9, 0x92, 0xEC}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[MaxSendFrame];
    const size_t n =
        EncodeFrame(c.payload.data(), static_cast<uint8_t>(c.payload.size()), c.cmd, out);
    EXPECT_EQ(Bytes(out, out + n), c.frame);
  }
}

TEST(EncodeFrame, LongestPayloadIs200AndLongerBuildsNothing) {
  const Bytes payload = Counting(255);
  {
    // The guard page stands right behind MaxSendFrame bytes, so a frame written past that size
    // faults instead of passing unnoticed.
    TGuardedBuffer out({}, MaxSendFrame);
    ASSERT_EQ(EncodeFrame(payload.data(), 200, 0xF4, out.data()), 206u);
    EXPECT_EQ(Bytes(out.data(), out.data() + 206),
              RawFrame(0xF4, Bytes(payload.begin(), payload.begin() + 200)));
  }
  // 201 is the first length refused and 255 the largest the 8-bit argument can hold.
  for (uint8_t n : {201, 255}) {
    TGuardedBuffer out({}, MaxSendFrame);
    EXPECT_EQ(EncodeFrame(payload.data(), n, 0xF4, out.data()), 0u) << int(n);
    // Returning 0 is not enough: a refused payload must leave the output buffer as it was.
    EXPECT_TRUE(std::all_of(out.data(), out.data() + MaxSendFrame, [](uint8_t b) {
      return b == TGuardedBuffer::Fill;
    })) << int(n);
  }
}

// The vector form sees the payload's full length: 256 bytes must not pass as an empty payload.
TEST(EncodeFrame, VectorFormBuildsTheSameFrameAndRefusesLongPayloads) {
  EXPECT_EQ(EncodeFrame(0xF4, Counting(200)), RawFrame(0xF4, Counting(200)));
  EXPECT_EQ(EncodeFrame(0x86, {}), RawFrame(0x86, {}));
  // Cut to 8 bits, 256 would become 0 and 457 would become 201, so the length has to be checked
  // before it is narrowed.
  for (size_t n : {201, 255, 256, 457}) EXPECT_TRUE(EncodeFrame(0xF4, Counting(n)).empty()) << n;
}

TEST(EncodeFrame, EveryBuiltFramePassesCheckFrameUnchanged) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), len(0, MaxSendPayload);
  for (int round = 0; round < 3000; ++round) {
    // The first 201 rounds go through each length from 0 to 200 once; the later ones draw it at
    // random.
    const uint8_t n = static_cast<uint8_t>(round < 201 ? round : len(rng));
    const uint8_t cmd = static_cast<uint8_t>(byte(rng));
    Bytes payload(n);
    for (auto& b : payload) b = static_cast<uint8_t>(byte(rng));
    uint8_t frame[MaxSendFrame];
    const size_t total = EncodeFrame(payload.data(), n, cmd, frame);
    ASSERT_EQ(total, n + 6u);

    uint8_t got[MaxPayloadCopy];
    // Must start at 0, because CheckFrame does not write the length of an empty payload and the
    // comparison below would otherwise read an unset value.
    uint8_t gotLen = 0;
    ASSERT_EQ(CheckFrame(frame, static_cast<uint8_t>(total), got, &gotLen), cmd) << int(n);
    ASSERT_EQ(gotLen, n);
    ASSERT_EQ(Bytes(got, got + gotLen), payload);
  }
}

// ---- CheckFrame ----

struct TCheckCase {
  const char* name;
  Bytes bytes;
  int total;  // -1: all of bytes
  uint8_t result;
  Bytes payload;  // empty: neither the buffer nor the length may be written
};

// Takes the frame by value, so the caller's sound frame stays intact for the next case.
Bytes WithByte(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

// The checksum sits at indexes LEN-1 and LEN, so LEN must be below total. With LEN 5 it is at 4
// and 5, and six bytes suffice without the end byte; LEN 7 in seven bytes would need index 7 and
// gives CheckNoFrame. Totals below 2 or above 210 are refused before the checksum matters, and a
// LEN too small for a real frame ends as CheckBadCrc.
TEST(CheckFrame, ResultsAndFailureCodes) {
  const Bytes status{0xCE, 0x05, 0xF4, 0x04, 0x74, 0x71, 0xEC};
  const Bytes longest = RawFrame(0x40, Counting(204));  // LEN 208, 210 bytes
  const Bytes tooLong = RawFrame(0x40, Counting(205));  // LEN 209, 211 bytes
  Bytes afterEnd = status;
  afterEnd.push_back(0x55);

  const TCheckCase cases[] = {
      {"sound frame", status, -1, 0xF4, {0x04}},
      {"LEN 4 leaves the length untouched", {0xCE, 0x04, 0x86, 0x3D, 0x8A, 0xEC}, -1, 0x86, {}},
      {"end byte missing", status, 6, 0xF4, {0x04}},
      {"one byte after the end byte", afterEnd, 8, 0xF4, {0x04}},
      {"end byte is not examined", WithByte(status, 6, 0x00), -1, 0xF4, {0x04}},
      {"CMD 00 is returned as is", {0xCE, 0x04, 0x00, 0xCC, 0xC4, 0xEC}, -1, 0x00, {}},
      {"CMD FF is returned as is", {0xCE, 0x04, 0xFF, 0xD2, 0x34, 0xEC}, -1, 0xFF, {}},
      {"longest accepted frame", longest, -1, 0x40, Counting(204)},
      {"205 bytes copied from LEN 209 without end byte", tooLong, 210, 0x40, Counting(205)},

      {"total 0", status, 0, CheckNoFrame, {}},
      {"total 1 does not read LEN", status, 1, CheckNoFrame, {}},
      {"total 211 even when sound", tooLong, 211, CheckNoFrame, {}},
      {"start byte wrong", WithByte(status, 0, 0xCF), -1, CheckNoFrame, {}},
      {"LEN equal to total", WithByte(status, 1, 0x07), -1, CheckNoFrame, {}},
      {"LEN above total", WithByte(status, 1, 0xFF), -1, CheckNoFrame, {}},
      {"LEN 04 in a LEN 05 frame", WithByte(status, 1, 0x04), -1, CheckBadCrc, {}},
      {"LEN total-1 takes its checksum from LEN", WithByte(status, 1, 0x06), -1, CheckBadCrc, {}},
      {"LEN 03", WithByte(status, 1, 0x03), -1, CheckBadCrc, {}},
      {"LEN 01", WithByte(status, 1, 0x01), -1, CheckBadCrc, {}},
      {"LEN 00", WithByte(status, 1, 0x00), -1, CheckBadCrc, {}},
      {"total 2, LEN 01", {0xCE, 0x01}, -1, CheckBadCrc, {}},
      {"total 2, LEN 02", {0xCE, 0x02}, -1, CheckNoFrame, {}},
      {"receiver's LEN 1 frame", {0xCE, 0x01, 0x33, 0xEC}, -1, CheckBadCrc, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t total = c.total < 0 ? c.bytes.size() : static_cast<size_t>(c.total);
    // The buffer is exactly as long as the total passed on, not as the case's bytes, so reading
    // LEN at total 1 or the end byte at total 6 would fault.
    TGuardedBuffer frame(c.bytes, total);
    TGuardedBuffer payload({}, MaxPayloadCopy);
    // A marker that no row has as its payload length, so an untouched length can be told from a
    // written one.
    uint8_t length = 0x77;

    EXPECT_EQ(CheckFrame(frame.data(), static_cast<uint8_t>(total), payload.data(), &length),
              c.result);
    EXPECT_EQ(length, c.payload.empty() ? 0x77 : c.payload.size());
    EXPECT_EQ(Bytes(payload.data(), payload.data() + c.payload.size()), c.payload);
    // Behind the copied payload nothing may change, and after a failure nothing in the whole
    // buffer.
    EXPECT_TRUE(std::all_of(payload.data() + c.payload.size(), payload.data() + MaxPayloadCopy,
                            [](uint8_t b) { return b == TGuardedBuffer::Fill; }));
  }
}

TEST(CheckFrame, EverySingleBitFlipIsCaught) {
  const Bytes status{0xCE, 0x05, 0xF4, 0x04, 0x74, 0x71, 0xEC};
  // Byte 1 is left out because a flipped LEN has no single outcome: 05 to 04 gives CheckBadCrc, 05
  // to 07 gives CheckNoFrame. Byte 6 is left out because the end byte is not examined.
  for (size_t at : {0u, 2u, 3u, 4u, 5u}) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes f = status;
      f[at] ^= static_cast<uint8_t>(1 << bit);
      uint8_t payload[MaxPayloadCopy];
      uint8_t length = 0;
      // A damaged start byte is refused before the checksum is looked at, hence the different code
      // for byte 0.
      EXPECT_EQ(CheckFrame(f.data(), 7, payload, &length), at == 0 ? CheckNoFrame : CheckBadCrc)
          << "byte " << at << " bit " << bit;
      EXPECT_EQ(length, 0);
    }
  }
}

// ---- SendFrame, through a pseudo-terminal standing for the device ----

class SendFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Port.PortName = Pty.Path();
    Port.Open();
  }
  // GoogleTest calls this even when SetUp or the test body failed, so the port may not be open
  // here.
  void TearDown() override {
    if (Port.Opened) Port.Close();
  }

  // Declared before Port, so the terminal exists before the port opens it and outlives the port at
  // the end.
  TPty Pty{TPtyLine::AsDriverMakesIt};
  TCommPort Port;
};

TEST_F(SendFrameTest, WritesTheWholeFrame) {
  const Bytes payload = Counting(200);
  SendFrame(Port, payload.data(), 200, 0xF4);
  const Bytes got = Pty.Read(206);
  EXPECT_EQ(got, RawFrame(0xF4, payload));

  // A null payload is fine with length 0 and still sends a complete six-byte frame.
  SendFrame(Port, nullptr, 0, 0x86);
  EXPECT_EQ(Pty.Read(6), (Bytes{0xCE, 0x04, 0x86, 0x3D, 0x8A, 0xEC}));
}

TEST_F(SendFrameTest, OverlongPayloadSendsNothing) {
  const Bytes payload = Counting(255);
  SendFrame(Port, payload.data(), 201, 0xF4);
  SendFrame(Port, payload.data(), 255, 0xF4);
  const uint8_t status = 0x04;
  SendFrame(Port, &status, 1, 0xF4);
  // Had anything of the refused frames gone out, it would arrive ahead of the status request.
  EXPECT_EQ(Pty.Read(7), (Bytes{0xCE, 0x05, 0xF4, 0x04, 0x74, 0x71, 0xEC}));
}

}  // namespace
