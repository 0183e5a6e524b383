#include "RecordStamp.h"

namespace {

void Fill(std::string& field, const TSettings& settings, const char* key) {
  if (field.empty()) field = settings.Text(key);
}

}  // namespace

void StampRecord(TCalibrationRecord& r, const TSettings& s) {
  Fill(r.WorkshopName, s, "workshop.name");
  Fill(r.WorkshopAddress, s, "workshop.address");
  Fill(r.WorkshopDocument, s, "workshop.document");
  Fill(r.WorkshopResponsible, s, "workshop.responsible");
  Fill(r.Station, s, "station.name");
  Fill(r.Operator, s, "station.operator");
}
