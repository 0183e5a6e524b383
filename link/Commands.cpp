#include "Commands.h"

// A short record starting with 4 is ignored rather than padded: the device never sends one, and
// showing invented zeros would misreport its state.
bool DecodeStatus(const uint8_t* p, size_t n, TSensorStatus& out) {
  if (n < StatusRecordSize || p[0] != SubStatus) return false;
  out.IsOdometer = p[3];
  out.IsCalibrated = p[4];
  out.CalibrationPulses = Get16(p + 5);
  out.InManualCalibration = p[7];
  out.CurrentPulses = Get16(p + 8);
  out.MetersToTravel = Get16(p + 10);
  out.TimeLimitSeconds = Get16(p + 12);
  return true;
}

void EncodeStatus(const TSensorStatus& s, uint8_t out[StatusRecordSize]) {
  out[0] = SubStatus;
  out[1] = 0;
  out[2] = 0;
  out[3] = s.IsOdometer;
  out[4] = s.IsCalibrated;
  Put16(out + 5, s.CalibrationPulses);
  out[7] = s.InManualCalibration;
  Put16(out + 8, s.CurrentPulses);
  Put16(out + 10, s.MetersToTravel);
  Put16(out + 12, s.TimeLimitSeconds);
}

bool DecodeRequest(const uint8_t* p, size_t n, TRequest& out) {
  if (n == 0) return false;
  out.Sub = p[0];
  out.Value.reset();
  if ((out.Sub == SubStartManual || out.Sub == SubForcedConfig) && n >= 3) out.Value = Get16(p + 1);
  return true;
}
