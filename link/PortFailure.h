// The words for a port failure that every program reporting one shares: the window's technical
// details and vestrel-cli's messages. In English, for whoever the operator calls; the window's
// Portuguese sentence for the operator is its own. One file a platform for the system's part.
#pragma once

#include <cstdint>
#include <string>

#include "CommPort.h"

// What failed, as a phrase that a device path can follow: "could not open the port".
std::string FailureText(TCommErrorCode code);

// The system's own words for an error number (errno; GetLastError on Windows), in UTF-8,
// without a closing full stop.
std::string SystemMessage(uint32_t osError);

// The group that owns the device, whose members may open it; empty where it cannot be told,
// and on Windows, where ports have no such group.
std::string OwningGroup(const std::string& devicePath);

// What to do about a refused permission on the device, as a short paragraph; empty when the
// error is not of that kind.
std::string AccessHint(const std::string& devicePath, uint32_t osError);
