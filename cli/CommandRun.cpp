#include "CommandRun.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "Commands.h"
#include "OptionChecks.h"
#include "Platform.h"
#include "PortFailure.h"
#include "PortList.h"
#include "LineTrace.h"
#include "Output.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Seconds = std::chrono::duration<double>;

constexpr const char* AutoPort = "auto";
constexpr uint64_t MaxWatchCount = 1'000'000'000;
constexpr auto PollEvery = std::chrono::seconds(1);
constexpr auto ProgressEvery = std::chrono::seconds(1);
// Near a pulse target the status is asked this often, so the finish goes out within about two
// of these of the count being reached.
constexpr auto NearPollEvery = milliseconds(100);
// A poll that goes unanswered is asked again, up to this many times in all, before the run is
// given up: a lost reply is no reason to leave a device in a run.
constexpr int StatusAttempts = 3;
// While the link is down the port is tried this often, for up to --reconnect: an open that
// fails costs a system call, and the adapter is back in use within this of its return.
constexpr auto ReconnectEvery = milliseconds(250);
constexpr double MaxReconnectS = 86400;

constexpr auto CancelRequest = OneByteRequest(SubStop);
constexpr auto FinishRequest = OneByteRequest(SubFinish);

int64_t SecondsSince(Clock::time_point t) {
  return static_cast<int64_t>(Seconds(Clock::now() - t).count());
}

// Until t; false as soon as Ctrl-C (or another interrupt) comes.
bool SleepUntil(Clock::time_point t) {
  while (!Interrupted()) {
    const auto left = MsUntil(t);
    if (left == 0) return true;
    PauseForUser(left, false);
  }
  return false;
}

// The port's failure in the words the window's details use, and where a script's author looks
// next.
std::string PortFailureMessage(const ECommError& e, const std::string& portName) {
  std::string text = PortFailureDetails(e, portName);
  if (ErrorKind(e) == TErrorKind::Missing)
    text += "\nRun 'vestrel-cli ports' to list the serial ports found.";
  return text;
}

// The word a JSON error record gives a script for a port failure.
const char* PortReason(TErrorKind kind) {
  switch (kind) {
    case TErrorKind::Missing:
      return "missing";
    case TErrorKind::Busy:
      return "busy";
    case TErrorKind::NotReleased:
      return "not_released";
    case TErrorKind::PermissionDenied:
      return "permission";
    case TErrorKind::NotSerial:
      return "not_serial";
    case TErrorKind::Gone:
      return "gone";
    case TErrorKind::BadName:
      return "bad_name";
    case TErrorKind::LineRefused:
      return "line_refused";
    case TErrorKind::TimedOut:
      return "timed_out";
    case TErrorKind::Other:
      break;
  }
  return "port";
}

// How long a lost link may take to come back, as watch and calibrate both take it.
void DeclareReconnect(CLI::App& command, TCliOptions& o) {
  command
      .add_option("--reconnect", o.ReconnectS,
                  "wait up to S seconds (default " + DecimalText(DefaultReconnectS) +
                      ") for a lost port\nto come back; 0: fail at once")
      ->check(DecimalIn("a number of seconds", 0, MaxReconnectS))
      ->option_text("S");
}

// --port auto: the one USB serial adapter plugged in.
std::string AdapterList(const std::vector<TPortInfo>& ports) {
  std::string text;
  for (const TPortInfo& p : ports)
    text += "\n  " + p.Path + (p.Description.empty() ? "" : "  " + p.Description);
  return text;
}

struct EAutoPort {
  std::string Message;
  const char* Reason;
};

std::string FindAdapter() {
  const std::vector<TPortInfo> ports = ListPorts();
  std::vector<TPortInfo> adapters;
  for (const TPortInfo& p : ports)
    if (!p.VendorId.empty()) adapters.push_back(p);
  if (adapters.size() == 1) return adapters.front().Path;
  if (adapters.empty())
    throw EAutoPort{"--port auto: no USB serial adapter is plugged in" +
                        (ports.empty() ? std::string(", and no serial port was found")
                                       : ("; the serial ports found:" + AdapterList(ports))),
                    "missing"};
  throw EAutoPort{
      "--port auto: " + std::to_string(adapters.size()) +
          " USB serial adapters are plugged in; name one with --port:" + AdapterList(adapters),
      "ambiguous"};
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

const TCommand RecordCommands[] = {
    {.Name = "certificate",
     .Help = "write record ID's calibration certificate: an HTML\n"
             "page in Portuguese that prints on one A4 page",
     .Run = &TCommandRun::Certificate,
     .Declare =
         [](CLI::App& c, TCliOptions& o) {
           DeclareRecordId(c, o);
           c.add_option("-o,--output", o.OutFile, "the file to write (default standard output)")
               ->option_text("FILE");
         },
     .OpensPort = false},
    {.Name = "amend",
     .Help = "correct record ID's vehicle, operator or note: a\n"
             "new record naming it, which stays as it was",
     .Run = &TCommandRun::Amend,
     .Declare =
         [](CLI::App& c, TCliOptions& o) {
           DeclareRecordId(c, o);
           c.add_option("--vehicle", o.Amendment.Vehicle, "the vehicle it was")->option_text("ID");
           c.add_option("--operator", o.Amendment.Operator, "who did it")->option_text("NAME");
           c.add_option("--note", o.Amendment.Note, "the note")->option_text("TEXT");
           c.add_option("--reason", o.Amendment.Reason, "why it is corrected")
               ->required()
               ->option_text("TEXT");
         },
     .OpensPort = false},
};

// The table itself: a command a row, in the order of the help.
const TCommand Commands[] = {
    {.Name = "ports",
     .Help = "list the serial ports found (name, description, USB ids, stable path)",
     .Run = &TCommandRun::Ports,
     .OpensPort = false},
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
     .Help = "list the calibration records, newest first",
     .Run = &TCommandRun::Records,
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
         },
     .OpensPort = false,
     .Subcommands = RecordCommands},
};

}  // namespace

std::span<const TCommand> CommandTable() { return Commands; }

// CLI11 says what went wrong in its own words; the program name and a pointer to the help
// make it read like every other message here.
int UsageError(const std::string& what, TOutput* out) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the commands and options.\n", Program,
               what.c_str(), Program);
  if (out != nullptr) out->Failure(ExitUsage, what, "usage");
  return ExitUsage;
}

namespace {

int RunUntilDone(const TCommand& command, TCliOptions& o, TOutput& out) {
  // A write that a signal broke off is not what ended the program: the signal is.
  const auto finished = [&out](int code, const std::string& taken = {}) {
    if (const int e = out.WriteError(); e != 0 && code == ExitOk && !Interrupted()) {
      std::string text = std::string("could not write to standard output: ") + std::strerror(e);
      if (!taken.empty()) text += "; " + taken;
      out.Error(text);
      return static_cast<int>(ExitOutput);
    }
    return code;
  };
  if (!command.OpensPort) return finished((TCommandRun(o, out).*command.Run)());
  if (o.PortName.empty())
    return UsageError("no port given: name one with --port NAME or in VESTREL_PORT", &out);
  out.SetPortName(o.PortName);
  if (command.Unready != nullptr) {
    if (const std::string why = command.Unready(o); !why.empty()) return UsageError(why, &out);
  }
  if (o.PortName == AutoPort) {
    try {
      o.PortName = FindAdapter();
    } catch (const EAutoPort& e) {
      out.SetPortName({});
      out.Error(e.Message);
      out.Failure(ExitPort, e.Message, e.Reason);
      return ExitPort;
    }
    out.SetPortName(o.PortName);
  }

  TCommandRun run(o, out);
  try {
    run.Open();
    const int code = (run.*command.Run)();
    return finished(code, run.Taken());
  } catch (const ECommError& e) {
    run.PortLost();
    return run.PortFailed(e);
  }
}

}  // namespace

int RunCommand(const TCommand& command, TCliOptions& o, TOutput& out) {
  return EndByInterrupt(RunUntilDone(command, o, out));
}

TCommandRun::TCommandRun(const TCliOptions& options, TOutput& out)
    : Options(options),
      Out(out),
      Session(Port, milliseconds(static_cast<int64_t>(options.TimeoutS * 1000 + 0.5))),
      // Touches no file: the journal is opened when the first record is written or read.
      Journal(JournalPath(options.RecordsPath), Program, VESTREL_VERSION) {
  if (options.Trace) Session.SetTrace(&LineTrace.emplace(options.PortName));
}

const std::optional<TPortInfo>& TCommandRun::Listed() {
  if (!ListedPort) {
    ListedPort.emplace();
    const std::vector<TPortInfo> ports = ListPorts();
    if (const TPortInfo* p = FindListed(ports, Options.PortName)) *ListedPort = *p;
  }
  return *ListedPort;
}

TCalibrationRecord TCommandRun::NewRecord(TRequestKind kind) {
  TCalibrationRecord r;
  r.Port = Options.PortName;
  if (const auto& p = Listed()) {
    r.UsbVendor = p->VendorId;
    r.UsbProduct = p->ProductId;
    r.UsbSerial = p->SerialNumber;
  }
  r.Request = kind;
  r.Vehicle = Options.Vehicle;
  r.Operator = Options.Operator;
  r.Note = Options.Note;
  return r;
}

TAnswer TCommandRun::Request(TCalibrationRecord record, std::span<const uint8_t> payload) {
  const TRequestKind kind = record.Request;
  if (Recording()) {
    Pending = std::move(record);
    // What stands if the port fails before an answer comes (PortLost).
    Pending->Outcome = TOutcome::DeviceGone;
  }
  if (kind == TRequestKind::Start) RunMayBeGoing = true;
  const TAnswer a = Session.Request(payload);
  // Taken or refused, a finish or a cancel leaves the device in no run.
  if (a != TAnswer::None && (kind == TRequestKind::Finish || kind == TRequestKind::Cancel))
    RunMayBeGoing = false;
  if (a == TAnswer::Refused && kind == TRequestKind::Start) RunMayBeGoing = false;
  if (Pending)
    Pending->Outcome = a == TAnswer::Accepted  ? TOutcome::Accepted
                       : a == TAnswer::Refused ? TOutcome::Refused
                                               : TOutcome::NoAnswer;
  return a;
}

// A journal that cannot be written costs the record, never the command's outcome or exit code.
void TCommandRun::Keep() {
  if (!Pending) return;
  TCalibrationRecord r = std::move(*Pending);
  Pending.reset();
  const TRecordResult kept = Journal.Record(std::move(r));
  if (kept.Recorded) {
    Out.Recorded(kept.Id);
    Out.Note("Recorded as " + std::to_string(kept.Id) + ".");
  } else {
    Out.Recorded(std::nullopt);
    Out.Error("the calibration record could not be kept: " + kept.Reason);
  }
}

// A port lost after the answer (asking the figure after it) leaves the outcome as it was.
void TCommandRun::PortLost() { Keep(); }

// The figure now, for a record's before or after; only asked when a record is kept. Before a
// request it is asked once, so that a silent device costs one timeout more, not three.
std::optional<int> TCommandRun::FigureNow(int attempts) {
  if (!Recording()) return std::nullopt;
  if (const auto s = AskStatus(attempts)) return s->CalibrationPulses;
  return std::nullopt;
}

int TCommandRun::Ports() {
  const auto found = ListPorts();
  for (const TPortInfo& p : found) Out.ListedPort(p);
  if (found.empty()) Out.Note("No serial ports found.");
  return ExitOk;
}

// Says why the program ends, on standard error and, with --json, in a record.
int TCommandRun::ReportFailure(int code, const std::string& message, const std::string& reason) {
  std::string why = reason;
  if (why.empty()) {
    switch (code) {
      case ExitRefused:
        why = "refused";
        break;
      case ExitNoAnswer:
        why = Session.Garbled() ? "garbled" : "no_answer";
        break;
      case ExitUsage:
        why = "usage";
        break;
      case ExitJournal:
        why = "journal";
        break;
      case ExitOutput:
        why = "output";
        break;
      default:
        why = "port";
        break;
    }
  }
  Out.Error(message);
  Out.Failure(code, message, why);
  return code;
}

// A port that failed for good. A run this program started may go on without it: the message
// says how to end it once the adapter is back.
int TCommandRun::PortFailed(const ECommError& e) {
  std::string text = PortFailureMessage(e, Options.PortName);
  if (WaitedForLink)
    text += Interrupted() ? "\nIt had not come back when the program was interrupted."
                          : "\nIt did not come back within " + DecimalText(Options.ReconnectS) +
                                " s (--reconnect).";
  if (RunMayBeGoing)
    text +=
        "\nThe sensor may still be in its run: once it is connected again, "
        "'vestrel-cli cancel' ends the run ('vestrel-cli status' shows it).";
  return ReportFailure(ExitPort, text, PortReason(ErrorKind(e)));
}

int TCommandRun::Status() {
  const auto s = Session.Status();
  if (!s) return NoAnswer("the status");
  Out.Status(*s);
  return ExitOk;
}

int TCommandRun::Watch() {
  CatchInterrupt();
  if (Options.ReconnectS > 0) Listed();  // known before the link can go
  auto next = Clock::now();
  std::optional<Clock::time_point> runSeenFrom;  // when this watch saw the run begin
  std::optional<bool> wasInRun;
  for (uint64_t n = 0; Options.Count == 0 || n < Options.Count; ++n) {
    if (n != 0 && !SleepUntil(next)) return ExitOk;  // Ctrl-C is how a watch ends
    next += PollEvery;
    const auto s = PollStatus();
    if (!s) return Interrupted() ? ExitOk : NoAnswer("the status");
    // After a wait for the link, once a second from now rather than the lost seconds at once.
    if (next < Clock::now()) next = Clock::now() + PollEvery;
    Out.Status(*s);
    const bool inRun = IsYes(s->InManualCalibration);
    if (inRun && wasInRun == false) runSeenFrom = Clock::now();
    if (!inRun) runSeenFrom.reset();
    wasInRun = inRun;
    if (Options.Progress && inRun) {
      std::optional<int64_t> left;
      if (runSeenFrom) left = s->TimeLimitSeconds - SecondsSince(*runSeenFrom);
      Out.ProgressRecord(s->CurrentPulses, s->MetersToTravel, left);
    }
    if (Out.WriteError() != 0) return ExitOk;  // said by RunCommand
  }
  return ExitOk;
}

int TCommandRun::Force() {
  TCalibrationRecord r = NewRecord(TRequestKind::Force);
  r.PulsesPerKm = static_cast<int>(Options.Pulses);
  r.FigureBefore = FigureNow(1);
  const TAnswer a = Request(r, ForcedConfigRequest(static_cast<uint16_t>(Options.Pulses)));
  if (a != TAnswer::Accepted) return Settled(a, "the forced configuration", TRequestKind::Force);
  // The figure set, as the device holds it now; the one sent, which it took, if it does not
  // say.
  TFinished f;
  f.Figure = static_cast<uint16_t>(Options.Pulses);
  if (const auto s = AskStatus(StatusAttempts)) f.Figure = s->CalibrationPulses;
  if (Pending) Pending->FigureAfter = *f.Figure;
  Keep();
  TakenText = "the device took the figure " + std::to_string(*f.Figure) + " pulses per km";
  Out.Finished(f);
  return ExitOk;
}

TCalibrationRecord TCommandRun::StartRecord() {
  TCalibrationRecord r = NewRecord(TRequestKind::Start);
  r.Metres = static_cast<int>(Options.Metres);
  return r;
}

int TCommandRun::Start() {
  const TAnswer a =
      Request(StartRecord(), StartManualRequest(static_cast<uint16_t>(Options.Metres)));
  if (a != TAnswer::None) return Settled(a, "the start of a run", TRequestKind::Start);
  Keep();
  // The start may have been taken with only its acceptance lost: the device says.
  const std::string lost = NoAnswerText("the start of a run");
  const auto s = AskStatus(StatusAttempts);
  if (!s)
    return ReportFailure(ExitNoAnswer, lost +
                                           "; whether the device started the run cannot be "
                                           "told: run 'vestrel-cli status'");
  if (IsYes(s->InManualCalibration))
    return ReportFailure(ExitNoAnswer, lost +
                                           "; the device is in a run now (it took the start, "
                                           "or was in a run already): 'vestrel-cli cancel' "
                                           "ends it");
  return ReportFailure(ExitNoAnswer, lost + "; the device is not in a run");
}

int TCommandRun::Cancel() {
  const TAnswer a = Request(NewRecord(TRequestKind::Cancel), CancelRequest);
  return Settled(a, "the cancel", TRequestKind::Cancel);
}

int TCommandRun::Finish() {
  TCalibrationRecord r = NewRecord(TRequestKind::Finish);
  // Whether a run was going tells a refusal's reason, and the record its figures.
  std::optional<bool> wasInRun;
  if (const auto s = AskStatus(1)) {
    wasInRun = IsYes(s->InManualCalibration);
    r.FigureBefore = s->CalibrationPulses;
    r.PulsesCounted = s->CurrentPulses;
    if (*wasInRun) r.Metres = s->MetersToTravel;
  }
  const TAnswer a = Request(r, FinishRequest);
  if (a != TAnswer::Accepted) return Settled(a, "the finish", TRequestKind::Finish, wasInRun);
  return Finished({});
}

std::optional<TSensorStatus> TCommandRun::AskStatus(int attempts, bool poll) {
  for (int i = 0; i < attempts && !Hurried() && !(poll && Interrupted()); ++i) {
    if (auto s = Session.Status()) return s;
    if (!Session.EverHeard()) break;
  }
  return std::nullopt;
}

std::optional<TSensorStatus> TCommandRun::PollStatus() {
  for (;;) {
    try {
      return AskStatus(StatusAttempts, true);
    } catch (const ECommError& e) {
      if (!Reconnect(e)) throw;
    }
  }
}

// The name the adapter that went has now: the one given, unless the port list knows the adapter
// by its identity, when it is wherever that shows up, perhaps under another name.
std::optional<std::string> TCommandRun::NameNow() {
  const std::optional<TPortInfo>& listed = Listed();
  const TAdapterIdentity identity = listed ? IdentityOf(*listed) : TAdapterIdentity{};
  if (identity.Empty()) return Options.PortName;
  for (const TPortInfo& p : ListPorts()) {
    if (SameAdapter(identity, p)) return p.Name;
  }
  return std::nullopt;
}

// A device gone from under a watch or a run (the cable knocked out, the adapter moved to
// another socket) is waited for, up to --reconnect, trying again every ReconnectEvery and
// sleeping in between. False when it is not back in that time, or an interrupt came first.
bool TCommandRun::Reconnect(const ECommError& lost) {
  if (Options.ReconnectS <= 0 || ErrorKind(lost) != TErrorKind::Gone) return false;
  try {
    Port.Close();
  } catch (const ECommError&) {
    // a line that is gone may refuse even its close; the handle is let go all the same
  }
  Out.EndProgress();
  Out.Error("the link to " + Options.PortName + " was lost (" + SystemMessage(lost.OSError) +
            "); waiting up to " + DecimalText(Options.ReconnectS) + " s for it to come back");
  WaitedForLink = true;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(Options.ReconnectS));
  while (!Interrupted()) {
    if (const auto name = NameNow()) {
      try {
        Session.Open(*name);
        Out.Error("the link to " + Options.PortName + " is back" +
                  (*name == Options.PortName ? std::string() : ", as " + *name));
        WaitedForLink = false;
        return true;
      } catch (const ECommError&) {
        // not there yet, or not ready for an open: tried again below, within the time
      }
    }
    const int left = MsUntil(deadline);
    if (left == 0) break;
    PauseForUser(std::min<int>(left, static_cast<int>(ReconnectEvery.count())), false);
  }
  return false;
}

// An accepted finish: the new figure is read back; when that goes unanswered the calibration
// still succeeded, and the figure is reported as unknown.
int TCommandRun::Finished(TFinished f) {
  if (const auto s = AskStatus(StatusAttempts)) f.Figure = s->CalibrationPulses;
  if (Pending && f.Figure) Pending->FigureAfter = *f.Figure;
  Keep();
  TakenText = "the device took the finish";
  if (f.Figure) TakenText += ": the new figure is " + std::to_string(*f.Figure) + " pulses per km";
  Out.Finished(f);
  if (!f.Figure)
    Out.Error("the finish was accepted, but " + NoAnswerText("the status after it") +
              ", so the new figure is not known: 'vestrel-cli status' shows it");
  return ExitOk;
}

// The answer to a request whose record is pending: kept, then said.
int TCommandRun::Settled(TAnswer a, const std::string& what, TRequestKind kind,
                         std::optional<bool> wasInRun) {
  if (a == TAnswer::Refused) return Refused(what, kind, wasInRun);
  Keep();
  if (a == TAnswer::None) return NoAnswer(what);
  Out.Result("accepted");
  return ExitOk;
}

// The device says no more than "refused": its status, asked once, tells why, which the record
// keeps.
int TCommandRun::Refused(const std::string& what, TRequestKind kind, std::optional<bool> wasInRun) {
  std::string reason = "unknown", words;
  if (const auto s = AskStatus(1)) {
    const bool inRun = IsYes(s->InManualCalibration);
    if (kind == TRequestKind::Start && !IsYes(s->IsOdometer)) {
      reason = "not_odometer";
      words = "it is not configured as an odometer";
    } else if (kind == TRequestKind::Start && inRun) {
      reason = "in_run";
      words = "a run is already going: 'vestrel-cli cancel' ends it";
    } else if (kind == TRequestKind::Finish && wasInRun == true && !inRun &&
               s->CurrentPulses == 0) {
      // A finish refused for want of pulses ends the run.
      reason = "no_pulses";
      words = "no pulse was counted: check the sensor's pulse wiring";
    } else if ((kind == TRequestKind::Finish || kind == TRequestKind::Cancel) && !inRun &&
               wasInRun != true) {
      reason = "no_run";
      words = "no run is going";
    }
  }
  if (Pending) Pending->RefusalReason = words;
  Keep();
  Out.Result("refused", reason);
  Out.Error("the device refused " + what + (words.empty() ? "" : ": " + words));
  return ExitRefused;
}

std::string TCommandRun::NoAnswerText(const std::string& what) const {
  if (Hurried()) return "a second interrupt ended the wait for an answer to " + what;
  std::string text = "no answer to " + what + " within " + DecimalText(Options.TimeoutS) + " s";
  return text + (Session.Garbled()
                     ? " (replies came, garbled: check the wiring, and that the device's line "
                       "runs at 115200 baud, 8N1)"
                     : " (is the device connected and switched on?)");
}

int TCommandRun::NoAnswer(const std::string& what) {
  return ReportFailure(ExitNoAnswer, NoAnswerText(what));
}

// A run that may be going is not left behind: a cancel goes out, and the message says
// whether the device took it. An answer that comes late is still an answer: the status
// asked after an unanswered cancel tells whether it was taken.
int TCommandRun::GiveUp(const std::string& why) {
  Out.EndProgress();
  const TAnswer cancel = Request(NewRecord(TRequestKind::Cancel), CancelRequest);
  Keep();
  switch (cancel) {
    case TAnswer::Accepted:
      return ReportFailure(ExitNoAnswer, why + "; the run was cancelled");
    case TAnswer::Refused:
      return ReportFailure(ExitNoAnswer, why + "; the device refused a cancel, so it is in no run");
    case TAnswer::None:
      break;
  }
  const auto s = AskStatus(StatusAttempts);
  if (s && !IsYes(s->InManualCalibration))
    return ReportFailure(ExitNoAnswer, why + "; the device is in no run now (a cancel went out)");
  return ReportFailure(ExitNoAnswer, why +
                                         "; a cancel went unanswered too, so the run may "
                                         "still be going: run 'vestrel-cli cancel'");
}

// The run is cancelled for a signal, or because its result could no longer be written.
int TCommandRun::CancelRun(int code, const std::string& why) {
  Out.EndProgress();
  const TAnswer a = Request(NewRecord(TRequestKind::Cancel), CancelRequest);
  if (a == TAnswer::Refused)
    return Settled(a, "the cancel; the run had ended", TRequestKind::Cancel);
  Keep();
  if (a == TAnswer::None)
    return ReportFailure(ExitNoAnswer, NoAnswerText("the cancel") +
                                           "; the run may still be going: run 'vestrel-cli "
                                           "cancel'");
  Out.Result("cancelled");
  if (!why.empty()) return ReportFailure(code, why + "; the run was cancelled");
  Out.Note("Run cancelled.");
  return code;
}

// The device that never said a thing since the port opened: neither to the start nor to the
// status after it. Nothing more is sent to it.
int TCommandRun::NeverAnswered() {
  return ReportFailure(ExitNoAnswer,
                       "the device never answered, neither the start of the run nor the status "
                       "after it, within " +
                           DecimalText(Options.TimeoutS) + " s each: check the wiring, that " +
                           Options.PortName + " is its port, and its power");
}

int TCommandRun::Calibrate() {
  CatchInterrupt();
  IgnoreBrokenPipe();  // a lost reader must not end the program with the device in a run
  if (Options.ReconnectS > 0) Listed();  // known before the link can go
  const TAnswer started =
      Request(StartRecord(), StartManualRequest(static_cast<uint16_t>(Options.Metres)));
  if (started == TAnswer::Refused)
    return Settled(started, "the start of a run", TRequestKind::Start);
  Keep();
  const bool unattended = Options.FinishAfterPulses || Options.FinishAfterSeconds;
  std::string run = "Run started over " + std::to_string(Options.Metres) + " m";
  if (started == TAnswer::None) {
    const std::string lost = NoAnswerText("the start of a run");
    const auto s = AskStatus(StatusAttempts);
    if (!s && !Session.EverHeard() && !Hurried()) return NeverAnswered();
    if (!s) return GiveUp(lost + ", and none to the status after it");
    if (!IsYes(s->InManualCalibration)) {
      RunMayBeGoing = false;
      return ReportFailure(ExitNoAnswer, lost + "; the device is not in a run");
    }
    // Only the acceptance was lost: the device is in a run over these metres, which can only
    // be this one (a start is refused during a run).
    if (s->MetersToTravel != Options.Metres)
      return GiveUp(lost + ", and the device is in a run over " +
                    std::to_string(s->MetersToTravel) + " m");
    run = "The acceptance of the start was lost, but the device is in the run over " +
          std::to_string(Options.Metres) + " m";
  }

  Out.Note(run + (unattended ? "; Ctrl-C cancels it."
                             : ": press Enter to finish it, Ctrl-C to cancel it."));
  const auto t0 = Clock::now();
  auto nextPoll = t0;
  auto nextProgress = t0;
  const auto elapsedS = [&t0] { return Seconds(Clock::now() - t0).count(); };
  std::optional<Clock::time_point> finishAt;
  if (Options.FinishAfterSeconds)
    finishAt =
        t0 + std::chrono::duration_cast<Clock::duration>(Seconds(*Options.FinishAfterSeconds));
  // The last two counts seen, for the rate at which the target comes nearer.
  struct TSeen {
    Clock::time_point At;
    uint16_t Pulses;
  };
  std::optional<TSeen> seen, seenBefore;
  TFinished f;
  f.Metres = static_cast<uint16_t>(Options.Metres);
  TCalibrationRecord finish = NewRecord(TRequestKind::Finish);
  finish.Metres = static_cast<int>(Options.Metres);  // the run's distance, for its certificate
  bool reached = false;                              // the pulse target, just seen
  for (;;) {
    if (Interrupted()) return CancelRun(InterruptExitCode(), "");
    if (const int e = Out.WriteError(); e != 0)
      return CancelRun(ExitOutput,
                       std::string("could not write to standard output: ") + std::strerror(e));
    if (!unattended && LineEntered()) break;
    if (finishAt && Clock::now() >= *finishAt) break;
    if (Clock::now() >= nextPoll) {
      const auto s = PollStatus();
      if (!s) {
        if (Interrupted()) continue;
        return GiveUp(NoAnswerText("the status during the run") + ", asked " +
                      std::to_string(StatusAttempts) + " times");
      }
      const auto now = Clock::now();
      if (!IsYes(s->InManualCalibration)) {
        RunMayBeGoing = false;
        Out.EndProgress();
        Out.Result("ended");
        Out.Error("the run ended on the device before it was finished (after " +
                  std::to_string(static_cast<int64_t>(elapsedS())) +
                  " s; its time limit was reached, or someone else ended it)");
        return ExitRefused;
      }
      const int64_t left = s->TimeLimitSeconds - static_cast<int64_t>(elapsedS());
      Out.Progress(s->CurrentPulses, s->MetersToTravel, left);
      if (Options.Progress && now >= nextProgress) {
        Out.ProgressRecord(s->CurrentPulses, s->MetersToTravel, left);
        nextProgress += ProgressEvery;
        if (nextProgress < now) nextProgress = now + ProgressEvery;
      }
      f.Pulses = s->CurrentPulses;
      finish.FigureBefore = s->CalibrationPulses;
      if (Options.FinishAfterPulses && s->CurrentPulses >= *Options.FinishAfterPulses) {
        reached = true;
        break;
      }
      seenBefore = seen;
      seen = TSeen{now, s->CurrentPulses};
      // Once a second, and more often as the target comes near: at the rate of the last two
      // counts, the next poll is due a little before the target is reached.
      Clock::duration every = PollEvery;
      if (Options.FinishAfterPulses && seenBefore && seen->Pulses > seenBefore->Pulses) {
        const double rate =
            (seen->Pulses - seenBefore->Pulses) / Seconds(seen->At - seenBefore->At).count();
        const Seconds eta((*Options.FinishAfterPulses - seen->Pulses) / rate);
        every = std::clamp(std::chrono::duration_cast<Clock::duration>(eta - 3 * NearPollEvery),
                           Clock::duration(NearPollEvery), Clock::duration(PollEvery));
      } else if (Options.FinishAfterPulses && seen && !seenBefore) {
        every = NearPollEvery * 2;  // a first rate soon, in case the target is close
      }
      nextPoll = now + every;
    }
    auto wake = nextPoll;
    if (finishAt) wake = std::min(wake, *finishAt);
    PauseForUser(MsUntil(wake), !unattended);
  }
  Out.EndProgress();
  // The count when the finish goes out; unless the poll that saw the target has it, the last
  // poll may be up to a second old.
  if (!reached) {
    if (const auto s = Session.Status(); s && IsYes(s->InManualCalibration)) {
      f.Pulses = s->CurrentPulses;
      finish.FigureBefore = s->CalibrationPulses;
    }
  }
  if (f.Pulses) finish.PulsesCounted = *f.Pulses;
  finish.RunSeconds = elapsedS();
  return EndRun(f, std::move(finish));
}

// A finish whose answer is lost may have been taken: the device's status tells. One that was
// not is sent again once; a run that still cannot be finished is cancelled.
int TCommandRun::EndRun(TFinished f, TCalibrationRecord finish) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TAnswer a = Request(finish, FinishRequest);
    if (a == TAnswer::Accepted) return Finished(f);
    if (a == TAnswer::Refused)
      return Settled(a, "the finish (the run has ended)", TRequestKind::Finish, true);
    const auto s = AskStatus(StatusAttempts);
    // An unanswered finish is recorded as such; the figure after it, where the status says the
    // run is over, is what the device holds now.
    if (s && !IsYes(s->InManualCalibration) && Pending) Pending->FigureAfter = s->CalibrationPulses;
    Keep();
    if (!s) return GiveUp(NoAnswerText("the finish") + ", nor to the status after it");
    if (!IsYes(s->InManualCalibration)) {
      RunMayBeGoing = false;
      Out.Note("The acceptance of the finish was lost; the run is over on the device.");
      f.Figure = s->CalibrationPulses;
      TakenText = "the run is over on the device: the new figure is " + std::to_string(*f.Figure) +
                  " pulses per km";
      Out.Finished(f);
      return ExitOk;
    }
  }
  return GiveUp(NoAnswerText("the finish") + ", asked twice");
}

void TCommandRun::PrintRecord(const TCalibrationRecord& r) {
  Out.Text((Options.Json ? JsonLine(r) : PlainLine(r)) + '\n');
}

// The journal's records: opening no port, written while they are read.
int TCommandRun::Records() {
  try {
    if (Options.Csv) {
      std::ostringstream head;
      WriteCsvHeader(head);
      Out.Text(head.str());
    }
    // --vehicle before the command names the vehicle as well as after it. (--port before it
    // may come from VESTREL_PORT, which is no filter.)
    TRecordFilter filter = Options.Filter;
    if (filter.Vehicle.empty()) filter.Vehicle = Options.Vehicle;
    TJournal::Reader(Journal.Path()).ForEach(filter, [this](const TCalibrationRecord& r) {
      if (Out.WriteError() != 0) return;
      if (Options.Csv) {
        std::ostringstream row;
        WriteCsvRow(row, r);
        Out.Text(row.str());
      } else {
        PrintRecord(r);
      }
    });
  } catch (const EJournalError& e) {
    return ReportFailure(ExitJournal, e.what());
  }
  return ExitOk;
}

int TCommandRun::Certificate() {
  std::optional<TCalibrationRecord> r;
  try {
    r = TJournal::Reader(Journal.Path()).Find(Options.RecordId);
  } catch (const EJournalError& e) {
    return ReportFailure(ExitJournal, e.what());
  }
  if (!r)
    return ReportFailure(ExitJournal, "there is no calibration record " +
                                          std::to_string(Options.RecordId) + " in " +
                                          Journal.Path());
  const std::string page = CertificateHtml(*r);
  if (Options.OutFile.empty()) {
    Out.Text(page);
    return ExitOk;
  }
  std::ofstream file(Options.OutFile, std::ios::binary | std::ios::trunc);
  file << page;
  file.close();
  if (!file)
    return ReportFailure(ExitOutput, "could not write the certificate to " + Options.OutFile);
  return ExitOk;
}

// The correction is itself a record, printed as records prints one.
int TCommandRun::Amend() {
  const TRecordResult kept = Journal.Amend(Options.RecordId, Options.Amendment);
  if (!kept.Recorded) return ReportFailure(ExitJournal, kept.Reason);
  try {
    if (const auto r = Journal.Find(kept.Id)) PrintRecord(*r);
  } catch (const EJournalError& e) {
    return ReportFailure(ExitJournal, e.what());
  }
  return ExitOk;
}
