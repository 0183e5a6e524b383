// The port a calibration record names and the USB adapter behind it, filled alike by the window
// and vestrel-cli: the port by the name the operator gave, the adapter's vendor, product and
// serial number from the machine's listing of that port (link/PortList.h), which each program
// looks up once for the connection. No Qt.
#pragma once

#include <optional>
#include <string>

#include "PortList.h"
#include "Record.h"

// A port the listing did not show (a pseudo-terminal, a name typed that reaches no listed
// device) leaves the adapter's fields empty: not known.
void FillPort(TCalibrationRecord& record, const std::string& portName,
              const std::optional<TPortInfo>& listed);
