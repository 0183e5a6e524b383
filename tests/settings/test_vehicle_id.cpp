// Vehicle ids as operators type them (records/VehicleId.*), which a station that asks for the
// vehicle checks before a calibration: what is one vehicle, what is kept with a warning, what
// is refused and why.
#include <gtest/gtest.h>

#include "VehicleId.h"

namespace {

using enum TVehicleIdKind;

struct TVehicleCase {
  std::string Typed;
  TVehicleIdKind Kind;
  std::string Normal;   // empty when refused
  const char* Message;  // a part of the English warning or reason; "" for none
};

TEST(VehicleId, TrimmedInCapitalsThenAPlateAVinTextOrRefused) {
  const std::string forty(40, 'X');
  std::string fortyAccented;
  for (int i = 0; i < 40; ++i) fortyAccented += "ã";
  std::string fortyAccentedUpper;
  for (int i = 0; i < 40; ++i) fortyAccentedUpper += "Ã";
  const TVehicleCase cases[] = {
      // The old plate, with or without its hyphen, is one vehicle.
      {"ABC-1234", Plate, "ABC-1234", ""},
      {"abc1234", Plate, "ABC-1234", ""},
      {"  Abc-1234\t\n", Plate, "ABC-1234", ""},
      {"ABC1D23", MercosulPlate, "ABC1D23", ""},
      {" abc1d23 ", MercosulPlate, "ABC1D23", ""},
      {"9bwzzz377vt004251", Vin, "9BWZZZ377VT004251", ""},
      {"1HGCM82633A004352", Vin, "1HGCM82633A004352", ""},
      // Near misses are text, kept with a warning that says what they are not.
      {"ABC-1D23", Text, "ABC-1D23", "neither a Brazilian plate"},
      {"ABC 1234", Text, "ABC 1234", "neither a Brazilian plate"},
      {"AB-1234", Text, "AB-1234", "neither a Brazilian plate"},
      {"ABC12345", Text, "ABC12345", "neither a Brazilian plate"},
      {"ABC--1234", Text, "ABC--1234", "neither a Brazilian plate"},
      {"9BWZZZ377VT00425", Text, "9BWZZZ377VT00425", "neither a Brazilian plate"},
      {"9BWZZZ377VT0042511", Text, "9BWZZZ377VT0042511", "neither a Brazilian plate"},
      {"9BWZZZ377VT00425O", Text, "9BWZZZ377VT00425O", "holds I, O or Q"},
      {"1hgcm82633a00435q", Text, "1HGCM82633A00435Q", "holds I, O or Q"},
      {"Caminhão da Joana", Text, "CAMINHÃO DA JOANA", "neither a Brazilian plate"},
      {"frota 7 ç", Text, "FROTA 7 Ç", "neither a Brazilian plate"},
      {forty, Text, forty, "neither a Brazilian plate"},
      // Forty characters, not bytes.
      {fortyAccented, Text, fortyAccentedUpper, "neither a Brazilian plate"},
      // Refused, with the reason.
      {"", Refused, "", "is empty"},
      {" \t ", Refused, "", "is empty"},
      {forty + "Y", Refused, "", "41 characters long; at most 40"},
      {"ABC\t1234", Refused, "", "holds a tab"},
      {"ABC\x01"
       "1234",
       Refused, "", "control character (U+0001)"},
      {"ABC\x7f", Refused, "", "control character (U+007F)"},
      {"ABC\xc2\x85", Refused, "", "control character (U+0085)"},
      {"ABC\xff", Refused, "", "not valid UTF-8"},
      {"ABC\xc3", Refused, "", "not valid UTF-8"},
      {"\xc0\xaf", Refused, "", "not valid UTF-8"},
  };
  for (const TVehicleCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    TVehicleId id = ParseVehicleId(c.Typed);
    EXPECT_EQ(id.Kind, c.Kind) << VehicleIdKindWord(id.Kind);
    EXPECT_EQ(id.Normal, c.Normal);
    EXPECT_EQ(id.Accepted(), c.Kind != Refused);
    if (*c.Message == '\0') {
      EXPECT_EQ(id.Message, "");
      EXPECT_EQ(id.MessagePt, "");
    } else {
      EXPECT_NE(id.Message.find(c.Message), std::string::npos) << id.Message;
      // The window's sentence: a capital first, a full stop last.
      ASSERT_FALSE(id.MessagePt.empty());
      EXPECT_TRUE(id.MessagePt.front() >= 'A' && id.MessagePt.front() <= 'Z') << id.MessagePt;
      EXPECT_EQ(id.MessagePt.back(), '.') << id.MessagePt;
    }
  }
}

TEST(VehicleId, TheWarningNamesTheVehicleInBothLanguages) {
  TVehicleId id = ParseVehicleId("frota 7");
  EXPECT_EQ(id.Message,
            "vehicle id FROTA 7 is neither a Brazilian plate (ABC-1234, ABC1D23) nor a VIN: kept "
            "as text");
  EXPECT_EQ(id.MessagePt,
            "A identificação FROTA 7 não é uma placa (ABC-1234, ABC1D23) nem um chassi (VIN): "
            "será guardada como texto.");
  EXPECT_EQ(ParseVehicleId("ABC-12345").Kind, Text);
  EXPECT_EQ(ParseVehicleId("ABC\t1").MessagePt,
            "A identificação do veículo não pode ter caracteres de controle, como a tabulação.");
}

TEST(VehicleId, KindWords) {
  EXPECT_STREQ(VehicleIdKindWord(Plate), "plate");
  EXPECT_STREQ(VehicleIdKindWord(MercosulPlate), "mercosul_plate");
  EXPECT_STREQ(VehicleIdKindWord(Vin), "vin");
  EXPECT_STREQ(VehicleIdKindWord(Text), "text");
  EXPECT_STREQ(VehicleIdKindWord(Refused), "refused");
}

}  // namespace
