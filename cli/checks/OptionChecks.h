// The checks vestrel-cli and vestrel-sim put on their options' values, in one wording: a value
// is refused as "'TEXT' is not WHAT", which CLI11 puts after the option's name. Header-only and
// free of Qt, so that both programs take it as they are.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

// 0.3 as "0.3", and 2 or a million as digits alone rather than to six places or in exponent form.
inline std::string DecimalText(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  std::ostringstream s;
  s << v;
  return s.str();
}

// "10 to 2000", as a help line and a refusal both say a range.
inline std::string RangeText(uint64_t lo, uint64_t hi) {
  return std::to_string(lo) + " to " + std::to_string(hi);
}

inline std::string NotA(const std::string& text, const std::string& what) {
  return "'" + text + "' is not " + what;
}

// A whole decimal number in [lo, hi], rewritten in its plain form before CLI11 converts it:
// CLI11 would read 010 as octal 8 and take 0x10 and +7. What is wrong is said in the option's
// own words: not a whole number, or not in the range.
inline CLI::Validator WholeNumber(uint64_t lo, uint64_t hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        if (text.empty() ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
          return NotA(text, "a whole number");
        uint64_t v = 0;
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc{} || v < lo || v > hi)
          return NotA(text, "in the range " + RangeText(lo, hi));
        text = std::to_string(v);
        return {};
      },
      "");
}

// How a number with a fraction may be written.
enum class TDecimalForm {
  Plain,   // digits with an optional fraction ("0.3", "2"): no sign, exponent, hex or infinity
  Finite,  // whatever the C library reads whole as a finite number, an exponent included
};

// A number in [lo, hi], or (lo, hi] when above is set; what names it in a refusal ("a number of
// seconds", "a rate").
inline CLI::Validator DecimalIn(const std::string& what, double lo, double hi,
                                TDecimalForm form = TDecimalForm::Plain, bool above = false) {
  return CLI::Validator(
      [what, lo, hi, form, above](std::string& text) -> std::string {
        const auto digits = [](std::string_view d) {
          return !d.empty() &&
                 std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        const std::string_view t(text);
        const size_t dot = t.find('.');
        bool read =
            form == TDecimalForm::Finite ||
            (dot == std::string_view::npos ? digits(t)
                                           : digits(t.substr(0, dot)) && digits(t.substr(dot + 1)));
        double v = 0;
        if (read) {
          const auto [stop, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
          read = !t.empty() && ec == std::errc{} && stop == t.data() + t.size() && std::isfinite(v);
        }
        if (!read || (above ? !(v > lo) : !(v >= lo)) || !(v <= hi))
          return NotA(text, what +
                                (above ? " above " + DecimalText(lo) + " and up to "
                                       : " from " + DecimalText(lo) + " to ") +
                                DecimalText(hi));
        return {};
      },
      "");
}

// An option's value is the word after it, whatever it looks like ("--link --speed 3"), so a
// path is refused when it looks like an option. One that really starts with '-' can be written
// ./-name.
inline const CLI::Validator PathValue(
    [](std::string& text) -> std::string {
      if (text.empty()) return NotA(text, "a path");
      if (text.starts_with("-")) return NotA(text, "a path (write ./" + text + " for that)");
      return {};
    },
    "");

// A flag takes no value: given alone, CLI11 records it as "true"; "--split=yes" would record
// "yes", and "--split=false" would quietly turn it off.
inline const CLI::Validator NoValue(
    [](std::string& text) -> std::string {
      return text == "true" ? std::string() : "takes no value ('" + text + "' given)";
    },
    "");
