// The JSON that records are written in, by hand rather than through a JSON library, for two
// reasons. A record's digest is taken of JSON bytes that must stay the same for as long as a
// certificate printed with it is kept: a library's next release may escape a text or write a
// number otherwise, and would move every digest with it. And a listing of a hundred thousand
// records is written in a fraction of a second, where building each as a library's object
// first would take several times as long. The output forms and the digest forms both write
// through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A JSON string, quoted. Quote, backslash and the control characters are escaped (\b \f \n \r
// \t, the rest as \u00xx); a byte that is not part of well-formed UTF-8 (a port name from an
// old system, say) is written as U+FFFD, the rest of the text kept.
void AppendJsonString(std::string& out, std::string_view text);

// Numbers as JSON writers give them: an integer in decimal; a real in the shortest text that
// reads back as the same number (std::to_chars, whose shortest form the standard fixes).
void AppendNumber(std::string& out, int64_t value);
void AppendNumber(std::string& out, double value);
