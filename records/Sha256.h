// SHA-256 (FIPS 180-4), for the digest a certificate carries of its record. Small enough to
// keep here rather than take a cryptographic library for one hash.
#pragma once

#include <string>
#include <string_view>

// The digest of data as 64 lowercase hex digits.
std::string Sha256Hex(std::string_view data);
