// The workshop's limits in the window: the profile [station] profile names, else [limits], read
// when the window opens. A figure the sensor took that fails them is never left to pass for a
// plain success: once the outcome's own box is closed, one warning box names the failed checks
// and the figure before, and the window does nothing more; the operator decides.
#pragma once

#include <QString>

#include <optional>

#include "Verdict.h"

class TWindowRecords;

// The limits the settings give this station; none when the settings cannot be read or are wrong,
// the window then running on the defaults as for every other setting.
TLimits WindowLimits();

// Judges records' figures by WindowLimits() and shows the warning for one that fails.
void InstallLimitsWarning(TWindowRecords& records);

// The warning box itself, once no other box is open.
void WarnOutsideLimits(const QString& failedChecks, std::optional<int> figureBefore);

// Why a run over metres is refused before anything is sent, in an error box as the distance's
// own check does; false when it may go.
bool RunRefusedByLimits(int metres, const TLimits& limits);
