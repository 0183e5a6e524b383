// What the settings put into a record before it is written: the workshop, the station and the
// operator in force, each only where the caller left the field empty.
#include <gtest/gtest.h>

#include "RecordStamp.h"

namespace {

TSettings Workshop() {
  const char* from = "/etc/vestrel/vestrel.toml";
  return TSettings({{"workshop.name", std::string("Oficina Boa Estrada"), from},
                    {"workshop.address", std::string("Rua das Flores, 120"), from},
                    {"workshop.document", std::string("12.345.678/0001-90"), from},
                    {"workshop.responsible", std::string("Joana Silva"), from},
                    {"station.name", std::string("bancada-2"), from},
                    {"station.operator", std::string("Ana Lima"), from}});
}

TEST(StampRecord, FillsWhatTheCallerLeftEmpty) {
  TCalibrationRecord r;
  StampRecord(r, Workshop());
  EXPECT_EQ(r.WorkshopName, "Oficina Boa Estrada");
  EXPECT_EQ(r.WorkshopAddress, "Rua das Flores, 120");
  EXPECT_EQ(r.WorkshopDocument, "12.345.678/0001-90");
  EXPECT_EQ(r.WorkshopResponsible, "Joana Silva");
  EXPECT_EQ(r.Station, "bancada-2");
  EXPECT_EQ(r.Operator, "Ana Lima");

  // The operator named for the run wins over the station's, and so does anything else given.
  TCalibrationRecord given;
  given.Operator = "Joana";
  given.Station = "linha-1";
  StampRecord(given, Workshop());
  EXPECT_EQ(given.Operator, "Joana");
  EXPECT_EQ(given.Station, "linha-1");
  EXPECT_EQ(given.WorkshopName, "Oficina Boa Estrada");
}

// A setting not set leaves its field empty: nothing is made up for it.
TEST(StampRecord, ASettingNotSetLeavesTheFieldEmpty) {
  TCalibrationRecord r;
  StampRecord(r, TSettings(std::vector<TSetting>{}));
  EXPECT_EQ(r, TCalibrationRecord{});
}

}  // namespace
