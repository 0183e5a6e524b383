/*
 * Turns the command line, as CLI11 holds it, into text for two readers: help for people and word
 * lists for bash completion. Both are built by walking the same tree of apps and options, so an
 * option added to a command shows up in each without a change here. TCommandListFormatter lays out
 * one command's own page in make_help and its entry in a longer listing in make_expanded.
 * CompletionWords makes its own walk of the tree and returns plain lines. The fixed prose in the
 * two constants is written by hand and does not follow the tree.
 */
#include "HelpFormat.h"

#include <sstream>
#include <vector>

// A const pointer at namespace scope is local to its file by default. The extern declarations in
// HelpFormat.h give this one and HelpFooter external linkage, so that include has to stay.
const char* const HelpDescription =
    "Talks to the odometer sensor on a serial line (115200 baud, 8N1) from a script: reads its\n"
    "status, forces its pulses-per-kilometre figure, runs a manual calibration. Results go to\n"
    "standard output, one \"key: value\" per line or, with --json, one JSON object per line;\n"
    "progress and errors go to standard error.\n";

// The exit numbers here repeat the values of TExit in CommandRun.h as plain text, and the default
// file and record keys are prose too. Nothing ties them together, so a change to either side has
// to be carried over by hand.
const char* const HelpFooter = R"(Each request waits for its own answer: an acceptance or a refusal for force, start, cancel
and finish, a status record for status. Input waiting in the port when it opens is dropped,
so a reply meant for an earlier program is never taken as an answer. Numbers are whole
decimal numbers: 010 is ten; 0x10, +7 and 1e3 are refused. A calibration without
--finish-after-pulses or --finish-after-seconds needs a terminal on standard input, where
Enter finishes it.

During a calibration a status that goes unanswered is asked again; when the device stays
silent, or a start or finish goes unanswered while a run may be going, a cancel goes out and
the message says whether the device took it (if not: run 'vestrel-cli cancel'). Ctrl-C,
SIGTERM and SIGHUP (on Windows also Ctrl-Break and closing the console) cancel the run the
same way; they end a watch as a success.

Records, one per result, and their keys (with --json each also names its port, the port
it came from):
  status, watch   odometer, calibrated, calibration_pulses (the figure), in_run, pulses
                  (counted in the run), metres (of the run), time_limit_s (of the run)
  requests        result: accepted or refused (force, start, cancel)
  finish          result, calibration_pulses: the new figure; null ("unknown" in the
                  plain form) when the status after an accepted finish went unanswered
  calibrate       result: accepted, refused, cancelled (by a signal) or ended (by the
                  device); when accepted also metres, pulses (counted when the finish went
                  out) and calibration_pulses as for finish
  --progress      event: progress, pulses, metres, time_left_s (null when not known):
                  once a second during calibrate, and during a run under watch
  ports           name (as --port takes it), path, stable_path, description, vid, pid,
                  serial, each null when not known; in the plain form one line a port,
                  its name and then the keys it has a value for
  a failure       with --json: result: error, exit (the exit status), port (null when
                  none was named), message (as on standard error)
  recorded        with --json, in every result and failure record once a
                  request was sent: the id of its calibration record, or
                  false when the journal could not keep it (said on standard
                  error; the exit status stays the request's); absent with
                  --no-record
  records         one record a line, plain (id, local time, port, request,
                  outcome, then key=value), --json or --csv, with the keys:
                  id, time_utc, time_local, program, version, computer,
                  user, port, usb_vendor, usb_product, usb_serial, request
                  (start, finish, cancel, force), metres, pulses_per_km,
                  outcome (accepted, refused, no-answer, device-gone),
                  refusal_reason, figure_before, figure_after,
                  pulses_counted, run_seconds, vehicle, operator, note,
                  amends, amend_reason; records amend prints its new record
                  the same way

Calibration records: each request that reaches the device (force, start,
cancel, finish, and a calibration's start and its finish or cancel) adds one
record to the journal once its outcome is known: the port and its USB
adapter, the request, the outcome, for force and finish the figure before and
after, the vehicle, operator and note given. Records are only ever added;
records amend adds a correction naming the original.

Exit status:
  0    success (watch: also when ended with Ctrl-C, its usual end; finish and
       calibrate: also when the new figure could not be read back)
  1    the device refused the request (calibrate: or ended the run by itself)
  2    no answer within the timeout, or replies too garbled to read
  3    the port could not be opened, or was lost; --port auto found no single adapter
  64   usage error: unknown command, bad or out-of-range number, no port given
  66   records: the journal could not be read or written, or has no such
       record
  74   the result could not be written to standard output
  130  calibrate was cancelled with Ctrl-C (the device accepted the cancel); 143 with
       SIGTERM, 129 with SIGHUP or the console closed

Environment:
  VESTREL_PORT       the port when --port is not given ("auto" too)
  VESTREL_RECORDS    the journal when --records is not given
  VESTREL_NO_RECORD  set and not empty: as --no-record

Files:
  $XDG_DATA_HOME/vestrel/records.sqlite (~/.local/share/vestrel/ without
  XDG_DATA_HOME; %LOCALAPPDATA%\Vestrel\records.sqlite on Windows): the
  journal, made with its folder at the first record

A calibration from a script, finished by a pulse count:
  vestrel-cli --port /dev/ttyUSB0 --json calibrate 500 --finish-after-pulses 480
  # {"result":"accepted","port":"/dev/ttyUSB0","metres":500,"pulses":480,"calibration_pulses":960}
)";


// A command's own help (vestrel-cli status --help) also shows the options every command
// takes, which belong to the program and so would be left out.
std::string TCommandListFormatter::make_help(const CLI::App* app, std::string name,
                                           CLI::AppFormatMode mode) const {
  const CLI::App* parent = app->get_parent();
  if (parent == nullptr || mode == CLI::AppFormatMode::Sub)
    return CLI::Formatter::make_help(app, name, mode);
  std::ostringstream out;
  out << make_description(app) << make_usage(app, name) << make_positionals(app)
      << make_groups(app, mode) << "\nGlobal options, before or after the command:\n";
  for (const CLI::Option* o : parent->get_options([parent](const CLI::Option* o) {
         // The command's page already shows a help option of its own, so the parent's is left out.
         // The name is compared with its dashes, as get_name() returns the long name, so this
         // holds while --version is that option's first long name.
         return o->nonpositional() && o != parent->get_help_ptr() &&
                o != parent->get_help_all_ptr() && o->get_name() != "--version";
       }))
    out << make_option(o, false);
  out << "\n" << make_footer(app);
  return out.str();
}

std::string TCommandListFormatter::make_expanded(const CLI::App* sub) const {
  const auto positionals =
      sub->get_options([](const CLI::Option* o) { return o->get_positional(); });
  // An option declared with both a positional and a dashed name is in both lists, as the two tests
  // do not exclude each other. Without the help flags, a command that has only --help gets no
  // [OPTIONS] in its heading.
  const auto options = sub->get_options([sub](const CLI::Option* o) {
    return o->nonpositional() && o != sub->get_help_ptr() && o != sub->get_help_all_ptr();
  });
  // A command's own commands are named after it: "records amend ID".
  std::string head = sub->get_name();
  // A parent that has a parent of its own is a command rather than the program, whose name is not
  // wanted here. Only one level is added: amend under records becomes "records amend", while a
  // command below amend would show amend alone.
  if (const CLI::App* up = sub->get_parent(); up != nullptr && up->get_parent() != nullptr)
    head = up->get_name() + " " + head;
  for (const CLI::Option* p : positionals) head += " " + p->get_name();
  if (!options.empty()) head += " [OPTIONS]";
  std::ostringstream out;
  std::string what = sub->get_description();
  // Each positional argument goes on a new line of the description, so its explanation stands in
  // the right-hand column under the command's own.
  for (const CLI::Option* p : positionals)
    what += "\n" + p->get_name() + ": " + p->get_description();
  CLI::detail::format_help(out, head, what, column_width_);
  // The two extra spaces come on top of the indent format_help gives every name, which sets
  // options in under their command.
  for (const CLI::Option* o : options)
    CLI::detail::format_help(out, "  " + make_option_name(o, false) + make_option_opts(o),
                             make_option_desc(o), column_width_);
  // The filter accepts everything, but it is needed: get_subcommands() without one returns just
  // the commands parsed from this command line.
  for (const CLI::App* nested : sub->get_subcommands([](const CLI::App*) { return true; }))
    out << "\n" << make_expanded(nested);
  return out.str();
}

namespace {

// Every name is preceded by a space, so the result can be appended straight to a word: json and
// quiet with "--" give " --json --quiet", and an empty list adds nothing.
std::string Names(const std::vector<std::string>& names, const char* dashes) {
  std::string text;
  for (const std::string& n : names) text += std::string(" ") + dashes + n;
  return text;
}

// The options a completion offers for app: its own, less the positional arguments.
std::vector<const CLI::Option*> Named(const CLI::App& app) {
  return app.get_options([](const CLI::Option* o) { return o->nonpositional(); });
}

}  // namespace

// One walk fills all four strings. The first three lines are present even when they hold only
// their heading word, and their order is fixed. A command called options would start its line with
// the same word as a fixed one.
std::string CompletionWords(const CLI::App& app) {
  std::string commands = "commands", options = "options", values = "values", own;
  const auto add = [&values](const CLI::Option* o) {
    // A maximum of zero marks a flag, which takes no following word. Short names count here,
    // unlike in the other lists, since a value may follow -p as well as --port. A name used by
    // several commands is repeated.
    if (o->get_expected_max() != 0)
      values += Names(o->get_snames(), "-") + Names(o->get_lnames(), "--");
  };
  for (const CLI::Option* o : Named(app)) {
    options += Names(o->get_lnames(), "--");
    add(o);
  }
  // A command's own commands are offered after it, as its options are, and have a line of
  // their own for theirs.
  const auto each = [&](auto& self, const CLI::App& parent) -> void {
    for (const CLI::App* command : parent.get_subcommands([](const CLI::App*) { return true; })) {
      // Only the program's direct commands belong in the first line; a nested one is offered in
      // its parent's line instead.
      if (&parent == &app) commands += " " + command->get_name();
      std::string line;
      for (const CLI::App* nested : command->get_subcommands([](const CLI::App*) { return true; }))
        line += " " + nested->get_name();
      for (const CLI::Option* o : Named(*command)) {
        if (o == command->get_help_ptr() || o == command->get_help_all_ptr()) continue;
        line += Names(o->get_lnames(), "--");
        add(o);
      }
      // For records with certificate, amend and --csv this gives "records certificate amend
      // --csv". The line starts with the bare name, without the parent's, so two commands of the
      // same name at different levels would give lines that cannot be told apart. A command with
      // nothing but help gets no line.
      if (!line.empty()) own += command->get_name() + line + "\n";
      self(self, *command);
    }
  };
  // A lambda cannot refer to itself by name, so it is handed itself as the first argument.
  each(each, app);
  return commands + "\n" + options + "\n" + values + "\n" + own;
}
