// Running one command, from finding its port (--port auto) to its exit status, and what every
// run of TCommandRun holds: its port, session, trace and journal, and the record each request
// leaves, pending until its outcome is known. The rows are in CommandTable.cpp, the device
// commands in DeviceCommands.cpp and CommandCalibrate.cpp, the journal's in JournalCommands.cpp.
#include "CommandRun_p.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "JournalCommands.h"
#include "Limits.h"
#include "Platform.h"
#include "PortList.h"
#include "PortRecord.h"
#include "RecordStamp.h"
#include "SyncCommands.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* AutoPort = "auto";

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

}  // namespace

TJournal CliJournal(const TCliOptions& options) {
  return TJournal(JournalPath(options.RecordsPath), Program, VESTREL_VERSION);
}

// CLI11 says what went wrong in its own words; the program name and a pointer to the help
// make it read like every other message here.
int UsageError(const std::string& what, TOutput* out) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the commands and options.\n", Program,
               what.c_str(), Program);
  std::fflush(stderr);  // buffered on a Windows console (Platform_win.cpp)
  if (out != nullptr) out->Failure(ExitUsage, what, "usage");
  return ExitUsage;
}

int ReportFailure(TOutput& out, int code, const std::string& message, const std::string& reason) {
  std::string why = reason;
  if (why.empty()) {
    switch (code) {
      case ExitRefused:
        why = "refused";
        break;
      case ExitNoAnswer:
        why = "no_answer";
        break;
      case ExitNotRecorded:
        why = "not_recorded";
        break;
      case ExitOutsideLimits:
        why = "outside_limits";
        break;
      case ExitSettings:
        why = "settings";
        break;
      case ExitUsage:
        why = "usage";
        break;
      case ExitData:
        why = "data";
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
  out.Error(message);
  out.Failure(code, message, why);
  return code;
}

// Half a workshop's file would put wrong names on records, so an error leaves no setting in
// force, and the caller does nothing it would have needed them for.
int LoadCliSettings(TCliOptions& o, TOutput& out, const std::string& then) {
  const TSettingsLoad load = LoadSettings();
  for (const TSettingsNotice& w : load.Warnings) out.Error("warning: " + w.Text());
  if (!load.Ok()) return ReportFailure(out, ExitSettings, load.ErrorText() + "\n" + then);
  o.Settings = load.Settings;
  return ExitOk;
}

int ListSerialPorts(const TCliOptions&, TOutput& out) {
  const auto found = ListPorts();
  for (const TPortInfo& p : found) out.ListedPort(p);
  if (found.empty()) out.Note("No serial ports found.");
  return ExitOk;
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
  if (command.RunWithoutPort != nullptr) return finished(command.RunWithoutPort(o, out));
  if (o.PortName.empty())
    return UsageError("no port given: name one with --port NAME or in VESTREL_PORT", &out);
  out.SetPortName(o.PortName);
  if (command.Unready != nullptr) {
    if (const std::string why = command.Unready(o); !why.empty()) return UsageError(why, &out);
  }
  // Before anything is sent: a record would carry the settings.
  if (const int code = LoadCliSettings(
          o, out,
          "Nothing was sent: put the settings file right ('vestrel-cli settings' shows it)");
      code != ExitOk)
    return code;
  if (const int code = LimitsInForce(o, out); code != ExitOk) return code;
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
    return run.RecordRequired(finished(code, run.Taken()));
  } catch (const ECommError& e) {
    run.PortLost();
    return run.PortFailed(e);
  }
}

}  // namespace

int RunCommand(const TCommand& command, TCliOptions& o, TOutput& out) {
  const int code = RunUntilDone(command, o, out);
  if ((command.Run != nullptr || command.RunWithoutPort == AmendRecord) && !Interrupted())
    SendAfterCommand(o, out);
  return EndByInterrupt(code);
}

TCommandRun::TCommandRun(const TCliOptions& options, TOutput& out)
    : Options(options),
      Out(out),
      Session(Port, milliseconds(static_cast<int64_t>(options.TimeoutS * 1000 + 0.5))),
      Journal(CliJournal(options)) {
  if (options.Trace) Session.SetTrace(&LineTrace.emplace(options.PortName));
}

// The mark is read before the open, of the name that leads to the device about to be opened.
void TCommandRun::Open() {
  TerminalMark = PseudoTerminalMark(Options.PortName);
  Session.Open(Options.PortName);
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
  FillPort(r, Options.PortName, Listed());
  r.Request = kind;
  r.Vehicle = Options.Vehicle;
  r.Operator = Options.Operator;
  r.Note = Options.Note;
  if (Options.Settings) StampRecord(r, *Options.Settings);
  return r;
}

TCalibrationRecord TCommandRun::StartRecord() {
  TCalibrationRecord r = NewRecord(TRequestKind::Start);
  r.Metres = static_cast<int>(Options.Metres);
  return r;
}

// From the moment a request goes out, a signal waits until its outcome is settled and its
// record kept (RunCommand then ends the program by it): ended in between, the program would
// leave the device changed and no record of it. Until then nothing has been sent, and the
// signal ends the program at once.
TAnswer TCommandRun::Request(TCalibrationRecord record, std::span<const uint8_t> payload) {
  CatchInterrupt();
  const TRequestKind kind = record.Request;
  LastSent = record;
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
    RecordLost = true;
    Out.Recorded(std::nullopt);
    Out.Error("the calibration record could not be kept: " + kept.Reason);
  }
}

// A line that may not ship a sensor without its record: what the device took was printed, and
// the missing record is what fails.
int TCommandRun::RecordRequired(int code) {
  if (!Options.RequireRecord || !RecordLost) return code;
  if (code != ExitOk && code != ExitOutsideLimits) return code;
  return ReportFailure(
      ExitNotRecorded,
      "--require-record: " +
          (TakenText.empty() ? std::string("the device took the request") : TakenText) +
          ", but its calibration record could not be kept");
}

int TCommandRun::Judged(TFinished& f) {
  if (!LastSent) return ExitOk;
  TCalibrationRecord judged = *LastSent;
  judged.Outcome = TOutcome::Accepted;
  if (f.Figure) judged.FigureAfter = *f.Figure;
  const TVerdict verdict = Judge(judged, Options.Limits);
  if (Pending && Pending->Outcome == TOutcome::Accepted) SetVerdict(*Pending, verdict);
  // With no limit at all the result reads as it always has; the record keeps the verdict.
  if (Options.Limits.Empty()) return ExitOk;
  if (judged.Request == TRequestKind::Finish && judged.PulsesCounted)
    f.ResolutionPercent = RunResolutionPercent(*judged.PulsesCounted);
  f.Verdict = verdict;
  if (verdict.Kind != TVerdictKind::Fail) return ExitOk;
  std::optional<int> figure;
  if (f.Figure) figure = *f.Figure;
  Out.Error(FailedChecksText(verdict, figure, TLanguage::English) +
            " The figure is left as the device took it.");
  return ExitOutsideLimits;
}

// A port lost after the answer (asking the figure after it) leaves the outcome as it was.
void TCommandRun::PortLost() { Keep(); }

// The figure now, for a record's before or after; only asked when a record is kept. Before a
// request it is asked once, so that a silent device costs one timeout more, not three.
std::optional<int> TCommandRun::FigureNow(int attempts) {
  // A limit on the change from the figure before asks for it, recorded or not.
  if (!Recording() && !Options.Limits.MaxChangePercent) return std::nullopt;
  if (const auto s = AskStatus(attempts)) return s->CalibrationPulses;
  return std::nullopt;
}
