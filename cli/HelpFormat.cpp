#include "HelpFormat.h"

#include <sstream>
#include <vector>

#include "Fields.h"

const char* const HelpDescription =
    "Talks to the odometer sensor on a serial line (115200 baud, 8N1) from a\n"
    "script: reads its status, forces its pulses-per-kilometre figure, runs a\n"
    "manual calibration. Results go to standard output, one \"key: value\" per line\n"
    "or, with --json, one JSON object per line; progress and errors go to standard\n"
    "error.\n";

namespace {

std::vector<std::string> Fill(const std::string& text, size_t width);

// The records' keys, from the journal's own table of fields, filled under the item that
// introduces them.
std::string RecordKeys() {
  const std::string indent(18, ' ');
  std::string text;
  for (const std::string& line :
       Fill(RecordKeysText() + "; records amend prints its new record the same way",
            HelpWidth - indent.size()))
    text += indent + line + "\n";
  return text;
}

}  // namespace

const char* const HelpFooter = [] {
  static const std::string footer =
      R"(Each request waits for its own answer: an acceptance or a refusal for force,
start, cancel and finish, a status record for status. Input waiting in the port
when it opens is dropped, so a reply meant for an earlier program is never
taken as an answer. Numbers are whole decimal numbers: 010 is ten; 0x10, +7 and
1e3 are refused. A calibration without --finish-after-pulses or
--finish-after-seconds needs a terminal on standard input, where Enter
finishes it.

A status that goes unanswered for 250 ms is asked again, within --timeout. When
a start or finish goes unanswered while a run may be going, a cancel goes out
and the message says whether the device took it (if not: run 'vestrel-cli
cancel'); a device that never answered at all is said to be silent. Ctrl-C,
SIGTERM and SIGHUP (on Windows also Ctrl-Break and closing the console) cancel
the run the same way; during force, start, cancel or finish they wait until the
request's outcome is known and its record kept. The program then ends by that
signal, so that a shell loop around it stops; a second one ends any wait at
once. A signal ignored when the program started (nohup) stays ignored. A port
lost during watch or calibrate is waited for (--reconnect), and found again
under another name when it is the same USB adapter (a pseudo-terminal only by a
link to it made anew, since its number goes to the next terminal opened);
standard error says when the link is lost and when it is back.

Records, one per result, and their keys (with --json each also names its port,
the port it came from):
  status, watch   odometer, calibrated, calibration_pulses (the figure), in_run,
                  pulses (counted in the run), metres (of the run),
                  time_limit_s (of the run)
  requests        result: accepted or refused (force, start, cancel); force
                  also calibration_pulses, the figure read back; a refusal
                  also reason: not_odometer, in_run, no_pulses, no_run or
                  unknown, from the status asked before a finish, or after
                  anything else
  finish          result, calibration_pulses: the new figure; null ("unknown"
                  in the plain form) when the status after an accepted finish
                  went unanswered
  limits          when the settings set any limit, an accepted force, finish
                  or calibrate also gives verdict (pass, fail, not_judged),
                  checks (each limit applied: key, value, limit, passed),
                  limits_profile and limits_digest; a run also
                  resolution_percent (100 / pulses counted)
  calibrate       result: accepted, refused, cancelled (by a signal) or ended
                  (by the device); when accepted also metres, pulses (the
                  count the figure was worked out from, as the device shows
                  it after the finish; else the last one before it) and
                  calibration_pulses as for finish
  --progress      event: progress, pulses, metres, time_left_s (null when not
                  known): once a second during calibrate, and during a run
                  under watch
  ports           name (as --port takes it), path, stable_path, description,
                  vid, pid, serial, each null when not known; in the plain
                  form one line a port, its name and then the keys it has a
                  value for
  a failure       with --json: result: error, exit (the exit status), port
                  (null when none was named), reason (missing, busy,
                  not_released, permission, not_serial, gone, bad_name,
                  line_refused, timed_out, port, no_answer, garbled, refused,
                  not_recorded, outside_limits, usage, limits (refused by the
                  workshop's limits before anything was sent), settings, data,
                  journal, output; ambiguous for --port auto), message (as on
                  standard error)
  recorded        with --json, in every result and failure record: the id of
                  the calibration record the request left, or false when
                  none was kept: nothing sent, recording turned off
                  (--no-record), or the journal could not keep it (said on
                  standard error; the exit status stays the request's unless
                  --require-record)
  settings        key: value  (from FILE or default), a line each; with --json
                  one object by table, each key {"value":...,"from":...}
  records         one record a line, plain (id, local time, port, request,
                  outcome, then key=value), --json or --csv, with the keys:
)" + RecordKeys() +
      R"(  records verify  chain: intact or broken, records (those checked), unchained
                  (of them, written before the chain began); when intact
                  last_id and last_digest, the digest of the last record,
                  which answers for every record before it; when broken
                  broken_at (the first record that breaks it), fault
                  (changed, no_digest, unlinked, missing) and why

Calibration records: each request that reaches the device (force, start,
cancel, finish, and a calibration's start and its finish or cancel) adds one
record to the journal once its outcome is known: the port and its USB
adapter, the request, the outcome, for force and finish the figure before and
after, the vehicle, operator and note given (no operator given: the
settings' station.operator), the workshop and station of the settings in
force. Records are only ever added; records amend adds a correction naming
the original, and records lists each calibration once as its corrections
leave it (--history: every record as written). Each record's digest covers
the one written before it: records verify follows that chain.

The workshop's limits (the settings' [limits], or the [profiles.NAME] that
--profile or station.profile names; every key optional): min_pulses_per_km,
max_pulses_per_km, max_change_percent (from the figure before, when known and
not 0), max_resolution_percent (a run's 100 / pulses counted) and min_metres
(a run's distance). Each figure the device takes by force, finish or
calibrate is judged by them, and its record keeps the verdict, its checks,
the profile and the digest of its limits. A start or calibrate over fewer
metres than min_metres, and a --finish-after-pulses below what
max_resolution_percent needs, are refused before anything is sent. A figure
that fails is left as the device took it: the result is printed, the failed
checks are said on standard error, and the exit status is 5.

The trace (--trace): one line on standard error for every frame sent (->) and
received (<-): the local time to the millisecond, the bytes in hexadecimal,
and what they are: the request, the status record, accepted, refused, a bad
checksum, bytes skipped that formed no frame, input dropped before a request.

Exit status:
  0    success (finish and calibrate: also when the new figure could not be
       read back)
  1    the device refused the request (calibrate: or ended the run by itself)
  2    no answer within the timeout, or replies too garbled to read
  3    the port could not be opened, or was lost; --port auto found no single
       adapter
  4    --require-record: the request was done, but its calibration record
       could not be kept (the outcome is printed as ever)
  5    done, but the figure is outside the workshop's limits (the failed
       checks on standard error; the figure is left as the device took it)
  64   usage error: unknown command, bad or out-of-range number, no port
       given, a --profile the settings do not have, a run shorter than the
       workshop's min_metres or a --finish-after-pulses below what its
       max_resolution_percent needs
  65   records verify: the chain of records breaks (the first record that
       breaks it named); records certificate: the record no longer matches
       the digest written with it; records amend: the correction changes
       nothing
  66   records: the journal could not be read or written, or has no such
       record
  74   the result could not be written to standard output (standard error
       then says what the device took)
  78   the settings file does not parse, or holds a key of the wrong type
       (said with its file, line and key): nothing was sent
  a command stopped by Ctrl-C, SIGTERM or SIGHUP ends by that signal once what
  it sent is settled and recorded (watch and calibrate: once the run is
  cancelled): a shell shows 130, 143 or 129; on Windows it exits 130, 143 or
  129

Environment:
  VESTREL_PORT       the port when --port is not given ("auto" too)
  VESTREL_RECORDS    the journal when --records is not given
  VESTREL_NO_RECORD  1, true, yes or on, in any case: as --no-record; empty or
                     unset: records are kept; any other value (0, no) is
                     refused as a usage error
  VESTREL_CONFIG     the one settings file to read, in place of the usual ones

Files:
  $XDG_DATA_HOME/vestrel/records.sqlite (~/.local/share/vestrel/ without
  XDG_DATA_HOME; %LOCALAPPDATA%\Vestrel\records.sqlite on Windows): the
  journal, made with its folder at the first record
  /etc/vestrel/vestrel.toml, then $XDG_CONFIG_HOME/vestrel/vestrel.toml
  (~/.config/vestrel/ without XDG_CONFIG_HOME; %PROGRAMDATA%\Vestrel\ then
  %APPDATA%\Vestrel\vestrel.toml on Windows): the workshop's settings, its
  limits among them, the login's keys winning; read before a command that
  talks to the device, their warnings on standard error

Examples:
  # a calibration from a script, finished by a pulse count:
  vestrel-cli --port /dev/ttyUSB0 --json calibrate 500 --finish-after-pulses 480
  # {"result":"accepted","port":"/dev/ttyUSB0","metres":500,"pulses":480,...}
)";
  return footer.c_str();
}();

namespace {

// Where a description starts, and where every line of the help ends at the latest.
constexpr size_t DescriptionColumn = 30;

// A description's lines run on into one paragraph, filled to the width left beside the
// names, except that a line naming an argument ("METRES: ...") starts a line of its own, as
// the man page's maker expects.
bool NamesAnArgument(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && ((line[i] >= 'A' && line[i] <= 'Z') || line[i] == '_')) ++i;
  return i != 0 && line.compare(i, 2, ": ") == 0;
}

std::vector<std::string> Fill(const std::string& text, size_t width) {
  std::vector<std::string> paragraphs;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (paragraphs.empty() || NamesAnArgument(line))
      paragraphs.push_back(line);
    else
      paragraphs.back() += " " + line;
  }
  std::vector<std::string> out;
  for (const std::string& p : paragraphs) {
    std::istringstream words(p);
    std::string filled;
    for (std::string word; words >> word;) {
      if (!filled.empty() && filled.size() + 1 + word.size() > width) {
        out.push_back(filled);
        filled.clear();
      }
      filled += (filled.empty() ? "" : " ") + word;
    }
    if (!filled.empty()) out.push_back(filled);
  }
  return out;
}

// "  name" and its description beside it, the description's further lines under its first;
// a name too long for its column has the description on the lines after it.
std::string Item(const std::string& name, const std::string& description, size_t indent = 2) {
  std::string out = std::string(indent, ' ') + name;
  const std::vector<std::string> lines = Fill(description, HelpWidth - DescriptionColumn);
  if (lines.empty()) return out + "\n";
  if (out.size() + 2 > DescriptionColumn)
    out += "\n" + std::string(DescriptionColumn, ' ');
  else
    out.resize(DescriptionColumn, ' ');
  for (size_t i = 0; i < lines.size(); ++i)
    out += (i == 0 ? "" : "\n" + std::string(DescriptionColumn, ' ')) + lines[i];
  return out + "\n";
}

std::vector<const CLI::Option*> OwnOptions(const CLI::App* app, bool withHelp) {
  return app->get_options([app, withHelp](const CLI::Option* o) {
    return o->nonpositional() &&
           (withHelp || (o != app->get_help_ptr() && o != app->get_help_all_ptr()));
  });
}

std::vector<const CLI::Option*> Positionals(const CLI::App* app) {
  return app->get_options([](const CLI::Option* o) { return o->get_positional(); });
}

std::vector<const CLI::App*> Commands(const CLI::App* app) {
  return app->get_subcommands([](const CLI::App*) { return true; });
}

const CLI::App* Root(const CLI::App* app) {
  while (app->get_parent() != nullptr) app = app->get_parent();
  return app;
}

// "records amend ID [OPTIONS]": a command with the command it belongs to and its arguments.
std::string CommandHead(const CLI::App* sub) {
  std::string head = sub->get_name();
  for (const CLI::App* up = sub->get_parent(); up != nullptr && up->get_parent() != nullptr;
       up = up->get_parent())
    head = up->get_name() + " " + head;
  for (const CLI::Option* p : Positionals(sub))
    head += p->get_required() ? " " + p->get_name() : " [" + p->get_name() + "]";
  if (!OwnOptions(sub, false).empty()) head += " [OPTIONS]";
  return head;
}

}  // namespace

std::string TCommandListFormatter::make_option(const CLI::Option* o, bool positional) const {
  return Item(make_option_name(o, positional) + make_option_opts(o), make_option_desc(o));
}

std::string TCommandListFormatter::make_description(const CLI::App* app) const {
  std::string text;
  for (const std::string& line : Fill(app->get_description(), HelpWidth)) text += line + "\n";
  return text;
}

// A command's own help (vestrel-cli status --help, vestrel-cli help status): its usage, its
// arguments and options, its own commands, and the options every command takes, which belong
// to the program and so would be left out; what every command shares (the records' keys, the
// exit status) is the program's help, which it points to.
std::string TCommandListFormatter::make_help(const CLI::App* app, std::string name,
                                             CLI::AppFormatMode mode) const {
  if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
  const CLI::App* root = Root(app);
  if (app == root) return CLI::Formatter::make_help(app, name, mode);
  std::ostringstream out;
  out << make_description(app) << make_usage(app, name);
  if (const auto positionals = Positionals(app); !positionals.empty()) {
    out << "\nArguments:\n";
    for (const CLI::Option* p : positionals) out << Item(p->get_name(), p->get_description());
  }
  out << "\nOptions:\n";
  for (const CLI::Option* o : OwnOptions(app, true)) out << make_option(o, false);
  if (const auto commands = Commands(app); !commands.empty()) {
    out << "\nCommands:\n";
    for (const CLI::App* c : commands) out << Item(CommandHead(c), c->get_description());
  }
  out << "\nGlobal options, before or after the command:\n";
  for (const CLI::Option* o : OwnOptions(root, false)) {
    if (o->get_name() != "--version") out << make_option(o, false);
  }
  out << "\nRun '" << root->get_name()
      << " --help' for every command, the keys of each record, the exit\n"
         "status, the environment and the files.\n";
  return out.str();
}

std::string TCommandListFormatter::make_expanded(const CLI::App* sub) const {
  std::string what = sub->get_description();
  for (const CLI::Option* p : Positionals(sub))
    what += "\n" + p->get_name() + ": " + p->get_description();
  std::string out = Item(CommandHead(sub), what);
  for (const CLI::Option* o : OwnOptions(sub, false))
    out += Item(make_option_name(o, false) + make_option_opts(o), make_option_desc(o), 4);
  for (const CLI::App* nested : Commands(sub)) out += "\n" + make_expanded(nested);
  return out;
}

const CLI::App* FindCommand(const CLI::App& app, const std::vector<std::string>& words) {
  const CLI::App* at = &app;
  for (const std::string& word : words) {
    const CLI::App* next = nullptr;
    for (const CLI::App* c : Commands(at))
      if (c->get_name() == word) next = c;
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

std::string HelpOf(const CLI::App& command) {
  std::string name = command.get_name();
  for (const CLI::App* up = command.get_parent(); up != nullptr; up = up->get_parent())
    name = up->get_name() + " " + name;
  return command.get_formatter()->make_help(&command, name, CLI::AppFormatMode::All);
}

namespace {

// Every name is preceded by a space, so the result can be appended straight to a word: json and
// quiet with "--" give " --json --quiet", and an empty list adds nothing.
std::string Names(const std::vector<std::string>& names, const char* dashes) {
  std::string text;
  for (const std::string& n : names) text += std::string(" ") + dashes + n;
  return text;
}

}  // namespace

std::string CompletionWords(const CLI::App& app) {
  std::string commands = "commands", options = "options", values = "values", own;
  const auto add = [&values](const CLI::Option* o) {
    if (o->get_expected_max() != 0)
      values += Names(o->get_snames(), "-") + Names(o->get_lnames(), "--");
  };
  for (const CLI::Option* o : OwnOptions(&app, true)) {
    options += Names(o->get_lnames(), "--");
    add(o);
  }
  // A command's own commands are offered after it, as its options are, and have a line of
  // their own for theirs.
  const auto each = [&](auto& self, const CLI::App& parent) -> void {
    for (const CLI::App* command : Commands(&parent)) {
      if (&parent == &app) commands += " " + command->get_name();
      std::string line;
      for (const CLI::App* nested : Commands(command)) line += " " + nested->get_name();
      for (const CLI::Option* o : OwnOptions(command, false)) {
        line += Names(o->get_lnames(), "--");
        add(o);
      }
      if (!line.empty()) own += command->get_name() + line + "\n";
      self(self, *command);
    }
  };
  each(each, app);
  return commands + "\n" + options + "\n" + values + "\n" + own;
}
