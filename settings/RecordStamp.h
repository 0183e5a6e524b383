// Where and by whom a record is written, from the workshop's settings: the one step the window
// and vestrel-cli both take before a record goes to the journal, so that both write the same.
#pragma once

#include "Record.h"
#include "Settings.h"

// Fills what the caller left empty: the workshop's name, address, document and responsible, the
// station's name and its operator (so an operator the caller names, vestrel-cli's --operator,
// wins over station.operator). A setting not set leaves its field empty.
void StampRecord(TCalibrationRecord& record, const TSettings& settings);
