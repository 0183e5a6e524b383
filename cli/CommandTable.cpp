// vestrel-cli's command table: a row a command, in the order of the help, each with its help
// line, what runs it and the declarations of its own arguments and options (and the checks of
// their values), from which the command line, the help, the man page and the bash completion
// follow. The device commands run as TCommandRun's methods (CommandRun.cpp, DeviceCommands.cpp,
// CommandCalibrate.cpp), the journal's as functions of their own (JournalCommands.cpp).
#include <CLI/CLI.hpp>

#include <climits>
#include <cstdint>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "CommandRun.h"
#include "Commands.h"
#include "JournalCommands.h"
#include "OptionChecks.h"
#include "Platform.h"

namespace {

constexpr uint64_t MaxWatchCount = 1'000'000'000;
constexpr double MaxReconnectS = 86400;

// How long a lost link may take to come back, as watch and calibrate both take it.
void DeclareReconnect(CLI::App& command, TCliOptions& o) {
  command
      .add_option("--reconnect", o.ReconnectS,
                  "wait up to S seconds (default " + DecimalText(DefaultReconnectS) +
                      ") for a lost port\nto come back; 0: fail at once")
      ->check(DecimalIn("a number of seconds", 0, MaxReconnectS))
      ->option_text("S");
}

// The distance of a run, as start and calibrate both take it.
void DeclareMetres(CLI::App& command, TCliOptions& o) {
  command
      .add_option("METRES", o.Metres,
                  "the distance of the run, " + RangeText(MinRunMetres, MaxRunMetres))
      ->required()
      ->type_name("")
      ->transform(WholeNumber(MinRunMetres, MaxRunMetres));
}

// --since and --until: a local date, or a local date and time to the minute or second. A date
// alone as --until means the end of that day, so that --since D --until D is the day D.
std::optional<int64_t> LocalTimeMs(const std::string& text, bool endOfDay) {
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  if (m[4].matched) {
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    if (m[6].matched) t.tm_sec = std::stoi(m[6]);
  }
  t.tm_isdst = -1;  // whatever the zone says for that date
  std::tm checked = t;
  // mktime carries 31 February into March: a date or time that does not exist is refused.
  if (std::mktime(&checked) == -1 || checked.tm_mday != t.tm_mday || checked.tm_mon != t.tm_mon ||
      checked.tm_hour != t.tm_hour || checked.tm_min != t.tm_min)
    return std::nullopt;
  if (!m[4].matched && endOfDay) ++t.tm_mday;
  const std::time_t at = std::mktime(&t);
  return static_cast<int64_t>(at) * 1000;
}

void DeclareTime(CLI::App& c, const char* name, std::optional<int64_t>& into, bool endOfDay,
                 const std::string& help) {
  c.add_option_function<std::string>(
       name, [&into, endOfDay](const std::string& text) { into = LocalTimeMs(text, endOfDay); },
       help)
      ->check([endOfDay](const std::string& text) {
        return LocalTimeMs(text, endOfDay) ? std::string()
                                           : "'" + text +
                                                 "' is not a date (2026-03-05) or a date "
                                                 "and time (2026-03-05T14:30, seconds optional)";
      })
      ->option_text("WHEN");
}

void DeclareRecordId(CLI::App& c, TCliOptions& o) {
  c.add_option("ID", o.RecordId, "the record's id, as records lists it")
      ->required()
      ->type_name("")
      ->transform(WholeNumber(1, INT64_MAX));
}

constexpr TCommand RecordCommands[] = {
    {.Name = "certificate",
     .Help = "write record ID's calibration certificate: an HTML\n"
             "page in Portuguese that prints on one A4 page",
     .RunWithoutPort = WriteCertificate,
     .Declare =
         [](CLI::App& c, TCliOptions& o) {
           DeclareRecordId(c, o);
           c.add_option("-o,--output", o.OutFile, "the file to write (default standard output)")
               ->option_text("FILE");
         }},
    {.Name = "verify",
     .Help = "follow the chain of records from the first: exit 65\n"
             "naming the first record that breaks it, 0 when intact",
     .RunWithoutPort = VerifyRecords},
    {.Name = "amend",
     .Help = "correct record ID's vehicle, operator or note: a\n"
             "new record naming it, which stays as it was; one\n"
             "that changes nothing is refused (exit 65)",
     .RunWithoutPort = AmendRecord,
     .Declare =
         [](CLI::App& c, TCliOptions& o) {
           DeclareRecordId(c, o);
           c.add_option("--vehicle", o.Amendment.Vehicle, "the vehicle it was")->option_text("ID");
           c.add_option("--operator", o.Amendment.Operator, "who did it")->option_text("NAME");
           c.add_option("--note", o.Amendment.Note, "the note")->option_text("TEXT");
           c.add_option("--reason", o.Amendment.Reason, "why it is corrected")
               ->required()
               ->option_text("TEXT");
         }},
};

// The table itself: a command a row, in the order of the help.
constexpr TCommand Commands[] = {
    {.Name = "ports",
     .Help = "list the serial ports found (name, description, USB ids, stable path)",
     .RunWithoutPort = ListSerialPorts},
    {.Name = "status",
     .Help = "ask for the status record once and print it",
     .Run = &TCommandRun::Status},
    {.Name = "watch",
     .Help = "print the status every second until interrupted (Ctrl-C)",
     .Run = &TCommandRun::Watch,
     .Declare =
         [](CLI::App& c, TCliOptions& o) {
           c.add_option("-n,--count", o.Count, "stop after N records")
               ->transform(WholeNumber(1, MaxWatchCount))
               ->option_text("N");
           DeclareReconnect(c, o);
         }},
    {.Name = "force",
     .Help = "force the pulses-per-kilometre figure and print the figure set",
     .Run = &TCommandRun::Force,
     .Declare =
         [](CLI::App& c, TCliOptions& o) {
           c.add_option("PULSES", o.Pulses,
                        "pulses per kilometre, " + RangeText(MinPulsesPerKm, MaxPulsesPerKm))
               ->required()
               ->type_name("")
               ->transform(WholeNumber(MinPulsesPerKm, MaxPulsesPerKm));
         }},
    {.Name = "start",
     .Help = "start a manual calibration run over METRES",
     .Run = &TCommandRun::Start,
     .Declare = DeclareMetres},
    {.Name = "cancel", .Help = "cancel the run in progress", .Run = &TCommandRun::Cancel},
    {.Name = "finish",
     .Help = "finish the run and print the new figure",
     .Run = &TCommandRun::Finish},
    {.Name = "calibrate",
     .Help = "start a run over METRES, show its progress every second (on a terminal),\n"
             "finish it on Enter, cancel it on Ctrl-C; print the new figure",
     .Run = &TCommandRun::Calibrate,
     .Declare =
         [](CLI::App& c, TCliOptions& o) {
           DeclareMetres(c, o);
           c.add_option("--finish-after-pulses", o.FinishAfterPulses,
                        "finish without a person once N pulses are counted, " +
                            RangeText(1, MaxPulseCount) +
                            ";\nthe status is asked more often near N, so the finish\n"
                            "goes out within about 0.2 s of the count being reached")
               ->transform(WholeNumber(1, MaxPulseCount))
               ->option_text("N");
           c.add_option("--finish-after-seconds", o.FinishAfterSeconds,
                        "finish without a person after S seconds (more than 0)")
               ->check(DecimalIn("a number of seconds", 0, MaxTimeLimitSeconds, TDecimalForm::Plain,
                                 true))
               ->option_text("S");
           DeclareReconnect(c, o);
         },
     // Without a terminal nobody could press Enter, and reading a script's input for it would
     // take the lines meant for the commands after this one.
     .Unready = [](const TCliOptions& o) -> std::string {
       if (o.FinishAfterPulses || o.FinishAfterSeconds || StdinIsTerminal()) return {};
       return std::string(
                  "calibrate without --finish-after-pulses or --finish-after-seconds "
                  "needs a terminal on standard input, where Enter finishes the run; in "
                  "a loop that reads its own input, give it the terminal: <") +
              TerminalDevice;
     }},
    {.Name = "records",
     .Help = "list the calibrations, newest first, each once as its corrections\n"
             "leave it (corrected_by names the last)",
     .RunWithoutPort = ListRecords,
     .Declare =
         [](CLI::App& c, TCliOptions& o) {
           DeclareTime(c, "--since", o.Filter.SinceUtcMs, false,
                       "those at or after WHEN, local time: 2026-03-05 or\n"
                       "2026-03-05T14:30[:15]");
           DeclareTime(c, "--until", o.Filter.UntilUtcMs, true,
                       "those before WHEN; a date alone: to the end of\n"
                       "that day");
           c.add_option("--port", o.Filter.Port, "those on this port, named as when recorded")
               ->option_text("NAME");
           c.add_option("--vehicle", o.Filter.Vehicle, "those of this vehicle")->option_text("ID");
           c.add_option("--adapter", o.Filter.Adapter,
                        "those through this adapter: its serial number, or\n"
                        "VID:PID (0403:6001)")
               ->option_text("ID");
           c.add_flag("--csv", o.Csv,
                      "CSV with a header row (UTF-8, with a BOM on\n"
                      "Windows)");
           c.add_flag("--history", o.History,
                      "every record as written, corrections among\n"
                      "them, rather than each calibration once as it\n"
                      "stands now");
         },
     .Subcommands = RecordCommands},
    {.Name = "settings",
     .Help = "list the settings in force (vestrel.toml) and the file each came from",
     .RunWithoutPort = ShowSettings},
};

// A row runs on the device or without a port, never both nor neither, and so do its own.
constexpr bool RunsOneWay(std::span<const TCommand> table) {
  for (const TCommand& c : table) {
    if ((c.Run == nullptr) == (c.RunWithoutPort == nullptr) || !RunsOneWay(c.Subcommands))
      return false;
  }
  return true;
}
// GCC takes no function's address for a constant under AddressSanitizer, which that build
// would refuse here: the sanitizers' build goes without the check, every other build has it.
#ifndef __SANITIZE_ADDRESS__
static_assert(RunsOneWay(Commands));
#endif

}  // namespace

std::span<const TCommand> CommandTable() { return Commands; }
