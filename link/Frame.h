// The one frame format both directions use:
//   CE | LEN | CMD | payload (n) | CRC high | CRC low | EC      with LEN = n + 4
// The CRC is CRC-16/XMODEM over LEN, CMD and the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class TCommPort;

inline constexpr uint8_t FrameStart = 0xCE;
inline constexpr uint8_t FrameEnd = 0xEC;
inline constexpr uint8_t MaxSendPayload = 200;  // longest frame sent: 206 bytes
inline constexpr size_t MaxFrameBytes = 210;    // longest frame accepted
inline constexpr size_t MaxPayloadCopy = 205;   // most CheckFrame can extract
inline constexpr size_t MaxSendFrame = MaxSendPayload + 6;

inline constexpr uint8_t CheckNoFrame = 0x00;
inline constexpr uint8_t CheckBadCrc = 0xFF;

uint16_t Crc16(const uint8_t* data, uint16_t count);

// Builds the frame into out (at least MaxSendFrame bytes) and returns its length, or 0 when the
// payload is longer than MaxSendPayload.
size_t EncodeFrame(const uint8_t* payload, uint8_t n, uint8_t cmd, uint8_t* out);
// The same frame as bytes of its own; empty when the payload is longer than MaxSendPayload.
std::vector<uint8_t> EncodeFrame(uint8_t cmd, const std::vector<uint8_t>& payload);

// Writes one frame with a single port write; an over-long payload is dropped silently.
void SendFrame(TCommPort& port, const uint8_t* payload, uint8_t n, uint8_t cmd);
// Writes one request frame (CmdRequest) around a payload as Commands.h builds it.
void SendRequest(TCommPort& port, std::span<const uint8_t> payload);

// Validates frame[0..total-1]; returns CMD, CheckNoFrame or CheckBadCrc. payload must hold
// MaxPayloadCopy bytes; *payloadLen is written only when the payload is not empty.
uint8_t CheckFrame(const uint8_t* frame, uint8_t total, uint8_t* payload, uint8_t* payloadLen);
