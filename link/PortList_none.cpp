// Platforms without port discovery yet: no ports found, nothing to watch. The operator types
// the port's name, as before.
#include "PortList.h"

std::vector<TPortInfo> ListPorts() { return {}; }

struct TPortMonitor::TImpl {};

TPortMonitor::TPortMonitor() = default;
TPortMonitor::~TPortMonitor() = default;
TInputHandle TPortMonitor::InputHandle() const { return NullPortHandle; }
TPortChanges TPortMonitor::ReadChanges() { return {}; }
