/*
 * Turns a typed vehicle id into one normal form and its kind, or into a refusal with the reason in
 * two languages. ParseVehicleId works on code points: it decodes the UTF-8, trims, raises to
 * capitals and refuses an empty id or one with a control character before it tries the plate and
 * VIN shapes. What fits no shape becomes text with a warning, if it is short enough. The order
 * matters, as the letter test knows capitals only.
 */
#include "VehicleId.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The text as code points, or nothing when it is not UTF-8.
std::optional<std::vector<char32_t>> Decoded(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow: 0xc3 gives 1, 0xe2 gives 2. A stray
    // continuation byte such as 0x80 fits none of the masks and gives -1.
    int extra = byte < 0x80             ? 0
                : (byte & 0xe0) == 0xc0 ? 1
                : (byte & 0xf0) == 0xe0 ? 2
                : (byte & 0xf8) == 0xf0 ? 3
                                        : -1;
    if (extra < 0) return std::nullopt;
    // Keeps the lead byte's payload bits. For "ç" (0xc3 0xa7) the mask is 0x1f and leaves 3; the
    // loop then makes (3 << 6) | 0x27 = 0xe7.
    char32_t cp = extra == 0 ? byte : byte & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= text.size()) return std::nullopt;
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and what lies past Unicode are not UTF-8 either.
    static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return std::nullopt;
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

// The reverse of Decoded for one code point. It checks nothing, so it relies on values that
// Decoded has let through.
void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Capitals for ASCII and for the accented letters of Latin-1, which cover Portuguese ("ç",
// "ã", "é"): a text typed in either case is one vehicle.
char32_t Upper(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  // 0xf7 is the division sign, which sits among the small letters. 0xff stays as it is because its
  // capital lies outside Latin-1. "ã" (0xe3) becomes "Ã" (0xc3).
  if (cp >= 0xe0 && cp <= 0xfe && cp != 0xf7) return cp - 0x20;
  return cp;
}

// Tab to carriage return are spaces here and control characters below: they are trimmed at the
// ends of an id and refused inside it.
bool IsSpace(char32_t cp) { return cp == ' ' || (cp >= '\t' && cp <= '\r'); }
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }
// Small and accented letters do not count, so an id must have been through Upper first.
bool IsLetter(char32_t cp) { return cp >= 'A' && cp <= 'Z'; }
bool IsDigit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// Whether the code points match a pattern of 'L' (a letter), 'D' (a digit) and literals.
bool Matches(const std::vector<char32_t>& id, const char* pattern) {
  size_t i = 0;
  for (; pattern[i] != '\0'; ++i) {
    if (i >= id.size()) return false;
    char p = pattern[i];
    if (p == 'L' ? !IsLetter(id[i]) : p == 'D' ? !IsDigit(id[i]) : id[i] != char32_t(p))
      return false;
  }
  // The id must end with the pattern, or "ABC12345" would pass as a plate.
  return i == id.size();
}

TVehicleId Refused(std::string why, std::string whyPt) {
  return {TVehicleIdKind::Refused, "", std::move(why), std::move(whyPt)};
}

}  // namespace

TVehicleId ParseVehicleId(const std::string& typed) {
  std::optional<std::vector<char32_t>> decoded = Decoded(typed);
  if (!decoded)
    return Refused("the vehicle id is not valid UTF-8",
                   "A identificação do veículo tem caracteres inválidos.");
  std::vector<char32_t> id = *decoded;
  while (!id.empty() && IsSpace(id.back())) id.pop_back();
  size_t lead = 0;
  while (lead < id.size() && IsSpace(id[lead])) ++lead;
  id.erase(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(lead));
  for (char32_t& cp : id) cp = Upper(cp);

  if (id.empty())
    return Refused("the vehicle id is empty", "A identificação do veículo está vazia.");
  // Done before any text below quotes the id, so no message carries a control character. The first
  // one found is the one named, an escape (0x1b) as U+001B.
  for (char32_t cp : id) {
    if (!IsControl(cp)) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    return Refused(cp == '\t'
                       ? "the vehicle id holds a tab"
                       : std::string("the vehicle id holds a control character (") + code + ")",
                   "A identificação do veículo não pode ter caracteres de controle, como a "
                   "tabulação.");
  }

  std::string normal;
  for (char32_t cp : id) Append(normal, cp);
  // A match means that each character is one ASCII byte, so byte 3 is also character 3: "ABC1234"
  // becomes "ABC-1234".
  if (Matches(id, "LLLDDDD"))
    return {TVehicleIdKind::Plate, normal.substr(0, 3) + "-" + normal.substr(3), "", ""};
  if (Matches(id, "LLL-DDDD")) return {TVehicleIdKind::Plate, normal, "", ""};
  if (Matches(id, "LLLDLDD")) return {TVehicleIdKind::MercosulPlate, normal, "", ""};

  // The two flags are kept apart so that 17 letters and digits with an O among them get a warning
  // of their own.
  bool alphanumeric = id.size() == 17;
  bool forbidden = false;
  for (char32_t cp : id) {
    alphanumeric = alphanumeric && (IsLetter(cp) || IsDigit(cp));
    forbidden = forbidden || cp == 'I' || cp == 'O' || cp == 'Q';
  }
  if (alphanumeric && !forbidden) return {TVehicleIdKind::Vin, normal, "", ""};

  // Plates and VINs have returned by now. The size counts code points: 40 "ã" pass although they
  // take 80 bytes.
  if (id.size() > MaxVehicleTextLength)
    return Refused("the vehicle id is " + std::to_string(id.size()) + " characters long; at most " +
                       std::to_string(MaxVehicleTextLength),
                   "A identificação do veículo tem " + std::to_string(id.size()) +
                       " caracteres; o máximo é " + std::to_string(MaxVehicleTextLength) + ".");
  // Here alphanumeric implies forbidden, since the VIN case has already returned.
  if (alphanumeric)
    return {TVehicleIdKind::Text, normal,
            "vehicle id " + normal +
                " looks like a VIN but holds I, O or Q, which no VIN does: kept as text",
            "A identificação " + normal +
                " parece um chassi (VIN), mas tem I, O ou Q, letras que um chassi não usa: será "
                "guardada como texto."};
  return {TVehicleIdKind::Text, normal,
          "vehicle id " + normal +
              " is neither a Brazilian plate (ABC-1234, ABC1D23) nor a VIN: kept as text",
          "A identificação " + normal +
              " não é uma placa (ABC-1234, ABC1D23) nem um chassi (VIN): será guardada como "
              "texto."};
}

const char* VehicleIdKindWord(TVehicleIdKind kind) {
  switch (kind) {
    case TVehicleIdKind::Plate:
      return "plate";
    case TVehicleIdKind::MercosulPlate:
      return "mercosul_plate";
    case TVehicleIdKind::Vin:
      return "vin";
    case TVehicleIdKind::Text:
      return "text";
    case TVehicleIdKind::Refused:
      break;
  }
  return "refused";
}
