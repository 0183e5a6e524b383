// StrToInt on any text, against a second reading of the same rules built on strtoll: leading
// blanks, an optional sign, then decimal digits, or hexadecimal digits after "$", "x" or "0x"
// (either case of x), nothing after them; decimal values within the signed 32-bit range, hex
// values within 32 bits read as two's complement (so "$FFFFFFFF" and "-1" agree). A failure
// must be the conversion error naming the text.
//
// Input: the first byte picks how the rest becomes text (odd: UTF-16 code units, so lone
// surrogates and any BMP character reach the parser; even: Latin-1, one character a byte).
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include <QString>

#include "Framework.h"
#include "Reference.h"

namespace {

bool IsDigitOf(char c, int base) {
  if (c >= '0' && c <= '9') return true;
  return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

std::optional<int32_t> ExpectedValue(const QString& text) {
  std::string s;
  for (const QChar c : text) {
    // Digits, blanks, signs and prefixes are all ASCII.
    if (c.unicode() > 0x7F) return std::nullopt;
    s += static_cast<char>(c.unicode());
  }
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  int base = 10;
  if (s.compare(i, 1, "$") == 0 || s.compare(i, 1, "x") == 0 || s.compare(i, 1, "X") == 0) {
    base = 16;
    i += 1;
  } else if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  const std::string digits = s.substr(i);
  // strtoll would take blanks, a sign or "0x" of its own, and stop at the first stranger:
  // only an unbroken run of the base's digits may reach it.
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (!IsDigitOf(c, base)) return std::nullopt;

  errno = 0;
  const long long magnitude = std::strtoll(digits.c_str(), nullptr, base);
  if (errno == ERANGE) return std::nullopt;
  if (base == 16) {
    if (magnitude > 0xFFFFFFFFLL) return std::nullopt;
    const uint32_t bits = static_cast<uint32_t>(magnitude);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QString text;
  if (data[0] & 1) {
    const size_t units = (size - 1) / 2;
    text.resize(static_cast<qsizetype>(units));
    for (size_t k = 0; k < units; ++k)
      text[static_cast<qsizetype>(k)] =
          QChar(static_cast<char16_t>(data[1 + 2 * k] | data[2 + 2 * k] << 8));
  } else {
    text = QString::fromLatin1(reinterpret_cast<const char*>(data + 1),
                               static_cast<qsizetype>(size - 1));
  }

  const std::optional<int32_t> expected = ExpectedValue(text);
  try {
    const int32_t value = StrToInt(text);
    FUZZ_CHECK(expected.has_value());
    FUZZ_CHECK(value == *expected);
  } catch (const EConvertError& e) {
    FUZZ_CHECK(!expected.has_value());
    // The whole text comes back, embedded NULs and unpaired surrogates included.
    FUZZ_CHECK(e.Message() ==
               QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value."));
  }
  return 0;
}
