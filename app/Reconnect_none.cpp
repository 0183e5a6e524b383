// No pseudo-terminals here: every name may come back.
#include "Reconnect.h"

std::optional<std::string> PseudoTerminalMark(const std::string&) { return std::nullopt; }
