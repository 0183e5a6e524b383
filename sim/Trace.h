// What the simulator says on standard error: its failures, and for the -v trace each frame in
// hex with what it means to the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Commands.h"

inline constexpr const char* Program = "vestrel-sim";

// "vestrel-sim: what" on standard error.
void PrintError(const std::string& what);
// "what: the system's words for err".
std::string Errno(const std::string& what, int err);

std::string HexBytes(const uint8_t* p, size_t n);

// A received frame after CheckFrame: result is its CMD or a CheckFrame failure code.
std::string DescribeRequest(uint8_t result, const uint8_t* payload, size_t n);

std::string DescribeStatus(const TSensorStatus& s);
