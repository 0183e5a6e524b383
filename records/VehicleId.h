// A vehicle as an operator types it, made into the one form records keep and filters compare:
// a Brazilian plate, a chassis number (VIN), or, with a warning, a short text. No Qt.
#pragma once

#include <string>

enum class TVehicleIdKind {
  Plate,          // the old form, three letters and four digits: kept as "ABC-1234"
  MercosulPlate,  // "ABC1D23"
  Vin,            // 17 letters and digits, without I, O or Q
  Text,           // anything else short and printable, kept with a warning
  Refused,
};

struct TVehicleId {
  TVehicleIdKind Kind = TVehicleIdKind::Refused;
  // Trimmed and in capitals, an old plate with its hyphen: "abc1234" and "ABC-1234" are one
  // vehicle. Empty when refused.
  std::string Normal;
  // For Text the warning, for Refused the reason: in English for vestrel-cli, and a sentence in
  // Portuguese for the window. Empty for a plate or a VIN.
  std::string Message;
  std::string MessagePt;

  bool Accepted() const { return Kind != TVehicleIdKind::Refused; }
  bool operator==(const TVehicleId&) const = default;
};

// At most this many characters (not bytes) of text that is neither a plate nor a VIN.
inline constexpr size_t MaxVehicleTextLength = 40;

TVehicleId ParseVehicleId(const std::string& typed);

// "plate", "mercosul_plate", "vin", "text", "refused": for JSON and filters.
const char* VehicleIdKindWord(TVehicleIdKind kind);
