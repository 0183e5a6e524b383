// The frame codec and the receiver, timed with Google Benchmark (codec.cpp).
#pragma once

struct TBenchConfig;
struct TResults;

struct TCodecFigures {
  bool Ran = false;
  bool CrcAgrees = false;  // Crc16 and Boost's XMODEM type give the same checksum
  double Crc16BytesPerSec = 0;
  double BoostBytesPerSec = 0;
  double CheckFrameStatusPerSec = 0;   // 20-byte status frames
  double CheckFrameMinimalPerSec = 0;  // 6-byte acceptances
  double ReceiverStatusPerSec = 0;     // whole ticks over waiting status frames
};

// argv: what the command line left for Google Benchmark (argv[0] first).
void RunCodec(const TBenchConfig& c, TResults& r, int argc, char** argv);
