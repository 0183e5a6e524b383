// TCommandRun, its device commands (status, watch, force, start, cancel, finish) and what
// every command that talks to the device shares: the status asked again when unanswered, the
// answer to a request kept and said (a refusal's reason from the status before or after it),
// the report of a failure, and the wait for a lost link to come back. calibrate is in
// CommandCalibrate.cpp, running a command and its records in CommandRun.cpp.
#include "CommandRun_p.h"

#include <algorithm>
#include <string>

#include "OptionChecks.h"
#include "Platform.h"
#include "PortFailure.h"
#include "PortList.h"
#include "RunPace.h"

namespace {

using std::chrono::milliseconds;

// While the link is down the port is tried this often, for up to --reconnect: an open that
// fails costs a system call, and the adapter is back in use within this of its return.
constexpr auto ReconnectEvery = milliseconds(250);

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

}  // namespace

// No answer, where replies came that could not be read, is a garbled line.
int TCommandRun::ReportFailure(int code, const std::string& message, const std::string& reason) {
  if (reason.empty() && code == ExitNoAnswer && Session.Garbled())
    return ::ReportFailure(Out, code, message, "garbled");
  return ::ReportFailure(Out, code, message, reason);
}

// A port that failed for good. A run this program started may go on without it: the message
// says how to end it once the adapter is back.
int TCommandRun::PortFailed(const ECommError& e) {
  std::string text = PortFailureMessage(e, Options.PortName);
  if (WaitedForLink)
    text += Interrupted() ? "\nIt had not come back when the program was interrupted."
                          : "\nIt did not come back within " + DecimalText(Options.ReconnectS) +
                                " s (--reconnect).";
  if (TerminalNotWaitedFor)
    text +=
        "\nIt was not waited for: a pseudo-terminal never comes back under its number, which "
        "goes to the next terminal opened; a link to it, made anew, does.";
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
  const int judged = Judged(f);
  Keep();
  TakenText = "the device took the figure " + std::to_string(*f.Figure) + " pulses per km";
  Out.Finished(f);
  return judged;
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
  // Whether a run was going, and its count, tell a refusal's reason, and the record its figures.
  const auto before = AskStatus(1);
  if (before) {
    r.FigureBefore = before->CalibrationPulses;
    r.PulsesCounted = before->CurrentPulses;
    if (IsYes(before->InManualCalibration)) r.Metres = before->MetersToTravel;
  }
  const TAnswer a = Request(r, FinishRequest);
  if (a != TAnswer::Accepted) return Settled(a, "the finish", TRequestKind::Finish, before);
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
// sleeping in between; a pseudo-terminal only as the window waits for one (PseudoTerminal.h):
// by its number not at all, by a link once the link is made anew. False when it is not back in
// that time, or an interrupt came first.
bool TCommandRun::Reconnect(const ECommError& lost) {
  if (Options.ReconnectS <= 0 || ErrorKind(lost) != TErrorKind::Gone) return false;
  if (TerminalMark && TerminalMark->empty()) {
    TerminalNotWaitedFor = true;
    return false;
  }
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
    const auto name = NameNow();
    // A link to a pseudo-terminal that nobody has remade leads to somebody else's terminal, if
    // to any.
    const auto mark = name ? PseudoTerminalMark(*name) : std::nullopt;
    if (name && !(TerminalMark && mark == TerminalMark)) {
      try {
        Session.Open(*name);
        TerminalMark = mark;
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
  if (const auto s = AskStatus(StatusAttempts)) {
    f.Figure = s->CalibrationPulses;
    // A device that still shows the run's count after the finish shows the count the figure
    // was worked out from, which the record and the result then carry: the last count before
    // the finish went out may be short of it.
    const auto metres =
        f.Metres ? std::optional<int>(*f.Metres) : (Pending ? Pending->Metres : std::nullopt);
    if (metres && !IsYes(s->InManualCalibration) && s->MetersToTravel == *metres &&
        FigureFollowsFromCount(*metres, s->CurrentPulses, s->CalibrationPulses)) {
      if (Pending) Pending->PulsesCounted = s->CurrentPulses;
      if (f.Pulses) f.Pulses = s->CurrentPulses;
    }
  }
  if (Pending && f.Figure) Pending->FigureAfter = *f.Figure;
  const int judged = Judged(f);
  Keep();
  TakenText = "the device took the finish";
  if (f.Figure) TakenText += ": the new figure is " + std::to_string(*f.Figure) + " pulses per km";
  Out.Finished(f);
  if (!f.Figure)
    Out.Error("the finish was accepted, but " + NoAnswerText("the status after it") +
              ", so the new figure is not known: 'vestrel-cli status' shows it");
  return judged;
}

// The answer to a request whose record is pending: kept, then said.
int TCommandRun::Settled(TAnswer a, const std::string& what, TRequestKind kind,
                         const std::optional<TSensorStatus>& before) {
  if (a == TAnswer::Refused) return Refused(what, kind, before);
  Keep();
  if (a == TAnswer::None) return NoAnswer(what);
  Out.Result("accepted");
  return ExitOk;
}

// The device says no more than "refused", and the record keeps why. A finish's reason is what
// the status before it said, the run and its count, since what a refusal leaves differs from one
// device to the next (the simulator ends the run, a sensor may keep it); anything else's comes
// from the status asked once after it.
int TCommandRun::Refused(const std::string& what, TRequestKind kind,
                         const std::optional<TSensorStatus>& before) {
  std::string reason = "unknown", words;
  const auto noRun = [&] {
    reason = "no_run";
    words = "no run is going";
  };
  if (kind == TRequestKind::Finish && before) {
    if (!IsYes(before->InManualCalibration)) {
      noRun();
    } else if (before->CurrentPulses == 0) {
      reason = "no_pulses";
      words = "no pulse was counted: check the sensor's pulse wiring";
    }
  } else if (const auto s = AskStatus(1)) {
    const bool inRun = IsYes(s->InManualCalibration);
    if (kind == TRequestKind::Start && !IsYes(s->IsOdometer)) {
      reason = "not_odometer";
      words = "it is not configured as an odometer";
    } else if (kind == TRequestKind::Start && inRun) {
      reason = "in_run";
      words = "a run is already going: 'vestrel-cli cancel' ends it";
    } else if ((kind == TRequestKind::Finish || kind == TRequestKind::Cancel) && !inRun) {
      noRun();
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
