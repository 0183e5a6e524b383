// What vestrel-cli says of itself: the help, laid out as its readers expect, and the words its
// bash completion offers, both read from the command line as the command table declared it.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// No line of the help is longer, so that it reads whole in a terminal of 80 columns.
inline constexpr size_t HelpWidth = 80;

extern const char* const HelpDescription;
extern const char* const HelpFooter;

// Each command on one line with its arguments, its options indented under it: the layout a
// reader of the help and help2man, which makes the man page from it, both expect. Every
// description is filled to HelpWidth.
class TCommandListFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_expanded(const CLI::App* sub) const override;
  std::string make_option(const CLI::Option* o, bool positional) const override;
  std::string make_description(const CLI::App* app) const override;
};

// The command words name under app ("records", "amend"); null when they name none.
const CLI::App* FindCommand(const CLI::App& app, const std::vector<std::string>& words);
// What COMMAND --help prints.
std::string HelpOf(const CLI::App& command);

// For the bash completion, a line each: "commands" and the command names; "options" and the
// global options' long names; "values" and every name of an option that takes a value; then
// each command that has options of its own, and their long names.
std::string CompletionWords(const CLI::App& app);
