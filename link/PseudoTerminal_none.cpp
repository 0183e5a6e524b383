// No pseudo-terminals here: every name may come back.
#include "PseudoTerminal.h"

std::optional<std::string> PseudoTerminalMark(const std::string&) { return std::nullopt; }
