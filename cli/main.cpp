// vestrel-cli: the sensor's requests from a script. This file is the command line: the options
// every command takes, and a subcommand for each row of the command table (CommandRun.h), which
// says what each command does; the conversation itself is TDeviceSession's, the printing
// TOutput's.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "HelpFormat.h"
#include "OptionChecks.h"
#include "Platform.h"
#include "Results.h"
#include "VehicleOption.h"

namespace {

constexpr double MinTimeoutS = 0.001;
constexpr double MaxTimeoutS = 3600;
constexpr size_t OutputBufferBytes = 4096;  // more than any record
// Not in the help: what the bash completion asks for the words it offers.
constexpr const char* CompletionFlag = "--completion-words";

}  // namespace

int main(int argc, char** argv) {
  UseUtf8(argc, argv);
  TCliOptions o;
  CLI::App app(HelpDescription, Program);
  app.formatter(std::make_shared<TCommandListFormatter>());
  app.footer(HelpFooter);
  app.set_help_flag();
  app.set_help_all_flag("-h,--help", "show this help, every command with its options, and exit");
  app.set_version_flag("-V,--version", std::string(Program) + " " + VESTREL_VERSION,
                       "show the version and exit");
  app.require_subcommand(1, 1);
  app.get_formatter()->column_width(30);
  app.get_formatter()->label("REQUIRED", "");
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  app.add_option("-p,--port", o.PortName,
                 "the port: COM3, ttyUSB0 or a full path, as in the window's\n"
                 "port box; auto: the one USB serial adapter plugged in")
      ->envname("VESTREL_PORT")
      ->option_text("NAME");
  app.add_option("-t,--timeout", o.TimeoutS,
                 "how long to wait for each answer (default " + DecimalText(DefaultTimeoutS) + ")")
      ->check(DecimalIn("a number of seconds", MinTimeoutS, MaxTimeoutS))
      ->option_text("SECONDS");
  app.add_flag("--json", o.Json, "one JSON object per line on standard output");
  app.add_flag("-v,--trace", o.Trace,
               "every frame sent and received on standard error, a line each:\n"
               "the time, the bytes in hex and what they are (in place of the\n"
               "progress line)");
  app.add_flag("-q,--quiet", o.Quiet,
               "no progress line and no notes on standard error; errors\n"
               "are still reported");
  app.add_flag("--progress", o.Progress,
               "calibrate and watch: a progress record on standard output\n"
               "once a second");
  // VESTREL_RECORDS is the journal's own default (DefaultJournalPath), read there as the system
  // keeps it: on Windows in UTF-16, as the parser's getenv would not.
  app.add_option("--records", o.RecordsPath, "the calibration journal (default: see Files below)")
      ->option_text("PATH");
  app.add_flag("--no-record", o.NoRecord, "keep no record of the requests sent");
  app.add_flag("--require-record", o.RequireRecord,
               "a request done whose calibration record could not be\n"
               "kept is a failure (exit 4), its outcome still printed");
  app.add_option("--server", o.ServerUrl,
                 "the workshop's server, a libpq connection string or URI\n"
                 "(default: [server] url in the settings)")
      ->envname("VESTREL_SERVER")
      ->option_text("URL");
  app.add_option("--send-timeout", o.SendTimeoutS,
                 "after a record is kept, send what is waiting for at most S\n"
                 "seconds (default 2); 0: leave it to records sync")
      ->check(DecimalIn("a number of seconds", 0, MaxTimeoutS))
      ->option_text("S");
  app.add_option("--vehicle", o.Vehicle,
                 "the vehicle, in every record this run keeps: a plate\n"
                 "(ABC-1234, ABC1D23), a VIN, or other text (warned of)")
      ->transform(VehicleIdValue)
      ->option_text("ID");
  app.add_option("--operator", o.Operator, "who is calibrating, in every record")
      ->option_text("NAME");
  app.add_option("--note", o.Note, "a note, in every record")->option_text("TEXT");
  app.add_option("--profile", o.Profile,
                 "judge by the limits of the settings' [profiles.NAME]\n"
                 "(default: station.profile's, else [limits])")
      ->option_text("NAME");

  // A command's own commands come after it in the list, so the last one parsed is the one
  // named.
  std::vector<std::pair<const CLI::App*, const TCommand*>> commands;
  const auto declare = [&](auto& self, CLI::App& parent, std::span<const TCommand> table) -> void {
    for (const TCommand& command : table) {
      CLI::App* c = parent.add_subcommand(command.Name, command.Help);
      c->fallthrough();  // the global options may also come after the command
      c->set_help_all_flag("-h,--help", "show this command's help and exit");
      c->group("Commands");
      if (command.Declare != nullptr) command.Declare(*c, o);
      commands.emplace_back(c, &command);
      if (!command.Subcommands.empty()) {
        c->require_subcommand(0, 1);
        self(self, *c, command.Subcommands);
      }
    }
  };
  declare(declare, app, CommandTable());
  // help COMMAND: what COMMAND --help says, for those who ask that way.
  std::vector<std::string> helpFor;
  CLI::App* help = app.add_subcommand("help",
                                      "show what COMMAND --help shows, or without a\n"
                                      "command this help");
  help->group("Commands");
  help->fallthrough();
  help->set_help_all_flag("-h,--help", "show this command's help and exit");
  help->add_option("COMMAND", helpFor, "a command, or a command's own (records amend)")
      ->type_name("");
  if (argc == 2 && std::strcmp(argv[1], CompletionFlag) == 0) {
    std::fputs(CompletionWords(app).c_str(), stdout);
    return ExitOk;
  }

  // Every record is flushed whole by TOutput, so the stream's own buffering only decides how
  // many writes a record takes: left as it is, the Windows C library writes a console or NUL a
  // character at a time, each a call into the system, which a watch would pay every second.
  std::setvbuf(stdout, nullptr, _IOFBF, OutputBufferBytes);
  TOutput out(false, false, false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    out = TOutput(o.Json, o.Quiet, false);
    // The port as given, though the line around it was refused: a script files the record by it.
    if (const auto& given = app.get_option("--port")->results(); !given.empty())
      out.SetPortName(given.back());
    else if (const char* env = std::getenv("VESTREL_PORT"); env != nullptr)
      out.SetPortName(env);
    // A word where a command belongs is left over rather than refused by name.
    const auto left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty() && !left.front().starts_with("-"))
      return UsageError("unknown command '" + left.front() + "'", &out);
    return UsageError(e.what(), &out);
  }

  if (help->parsed()) {
    const CLI::App* command = FindCommand(app, helpFor);
    if (command == nullptr) {
      out = TOutput(o.Json, o.Quiet, false);
      return UsageError("no such command: '" + helpFor.front() + "'", &out);
    }
    std::fputs(HelpOf(*command).c_str(), stdout);
    return std::fflush(stdout) == 0 ? ExitOk : ExitOutput;
  }

  // The progress line is redrawn in place, which the trace's lines would break up; the trace
  // shows each status anyway.
  out = TOutput(o.Json, o.Quiet, StderrIsTerminal() && !o.Trace);
  // Read here rather than declared on the option, whose help would then carry it. A value that
  // may mean either (0, no) is refused: taken either way, it would keep or lose records
  // without a word.
  std::string unclear;
  const bool turnedOff = RecordingTurnedOff(&unclear);
  std::string refused;
  if (!unclear.empty())
    refused = "VESTREL_NO_RECORD is '" + unclear +
              "': set it to 1 (or true, yes, on) to keep no record, or leave it empty or unset "
              "to keep them";
  else if (o.RequireRecord && (o.NoRecord || turnedOff))
    refused = std::string("--require-record asks for the records that ") +
              (o.NoRecord ? "--no-record" : "VESTREL_NO_RECORD") + " turns off";
  if (!refused.empty()) {
    if (!o.PortName.empty()) out.SetPortName(o.PortName);
    return UsageError(refused, &out);
  }
  if (turnedOff) o.NoRecord = true;
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
    if (!it->first->parsed()) continue;
    WarnOfVehicleText(*it->second, o, out);
    return RunCommand(*it->second, o, out);
  }
  return ExitUsage;
}
