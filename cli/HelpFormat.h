// What vestrel-cli says of itself: the help, laid out as its readers expect, and the words its
// bash completion offers, both read from the command line as the command table declared it.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

extern const char* const HelpDescription;
extern const char* const HelpFooter;

// Each command on one line with its arguments, its options indented under it: the layout a
// reader of the help and help2man, which makes the man page from it, both expect.
class TCommandListFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_expanded(const CLI::App* sub) const override;
};

// For the bash completion, a line each: "commands" and the command names; "options" and the
// global options' long names; "values" and every name of an option that takes a value; then
// each command that has options of its own, and their long names.
std::string CompletionWords(const CLI::App& app);
