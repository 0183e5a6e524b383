// A pseudo-terminal's number goes to whoever opens the next one once its device has gone: the
// name of a simulator's port, or a link to it that nobody has remade, may by now lead to a
// stranger's terminal, whose owner a reopened port would lock out and write into. Only a link
// made anew is a device that came back. The window and vestrel-cli wait for a lost port by the
// same rule: a port whose mark is empty is not waited for at all, and one with a mark is tried
// again only once the name's mark is another. PseudoTerminal_unix.cpp reads the mark; where
// there are no pseudo-terminals (_none) every name may come back.
#pragma once

#include <optional>
#include <string>

// Where a port reaches a pseudo-terminal: the identity of the link that leads to it, or empty
// for the terminal's own name, which never comes back to the same device; nothing for any other
// port.
std::optional<std::string> PseudoTerminalMark(const std::string& name);
