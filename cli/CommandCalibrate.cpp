// TCommandRun, its calibrate: a run started, polled while it goes (asked more often as a pulse
// target comes near), finished on Enter, a target or a time, and never left behind on the
// device: a run that cannot go on, or that a signal or a lost reader ends, is cancelled. The
// other device commands are in DeviceCommands.cpp, the run's set-up and records in
// CommandRun.cpp.
#include "CommandRun_p.h"

#include <cstring>
#include <string>

#include "OptionChecks.h"
#include "Platform.h"
#include "RunPace.h"

namespace {

constexpr auto ProgressEvery = std::chrono::seconds(1);

}  // namespace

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
  std::optional<TPulsesSeen> seen, seenBefore;
  TFinished f;
  f.Metres = static_cast<uint16_t>(Options.Metres);
  TCalibrationRecord finish = NewRecord(TRequestKind::Finish);
  finish.Metres = static_cast<int>(Options.Metres);  // the run's distance, for its certificate
  bool reached = false;                              // the pulse target, just seen
  std::optional<TSensorStatus> last;                 // the run as last seen, before the finish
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
      last = s;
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
      seen = TPulsesSeen{now, s->CurrentPulses};
      const Clock::duration every = NextPollIn(Options.FinishAfterPulses, seenBefore, *seen);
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
      last = s;
      f.Pulses = s->CurrentPulses;
      finish.FigureBefore = s->CalibrationPulses;
    }
  }
  if (f.Pulses) finish.PulsesCounted = *f.Pulses;
  finish.RunSeconds = elapsedS();
  return EndRun(f, std::move(finish), last);
}

// A finish whose answer is lost may have been taken: the device's status tells. One that was
// not is sent again once; a run that still cannot be finished is cancelled.
int TCommandRun::EndRun(TFinished f, TCalibrationRecord finish, std::optional<TSensorStatus> last) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TAnswer a = Request(finish, FinishRequest);
    if (a == TAnswer::Accepted) return Finished(f);
    if (a == TAnswer::Refused)
      return Settled(a, "the finish (the run has ended)", TRequestKind::Finish, last);
    const auto s = AskStatus(StatusAttempts);
    // An unanswered finish is recorded as such; the figure after it, where the status says the
    // run is over, is what the device holds now.
    if (s && !IsYes(s->InManualCalibration) && Pending) Pending->FigureAfter = s->CalibrationPulses;
    Keep();
    if (!s) return GiveUp(NoAnswerText("the finish") + ", nor to the status after it");
    last = s;  // before the finish sent again
    if (!IsYes(s->InManualCalibration)) {
      RunMayBeGoing = false;
      Out.Note("The acceptance of the finish was lost; the run is over on the device.");
      f.Figure = s->CalibrationPulses;
      TakenText = "the run is over on the device: the new figure is " + std::to_string(*f.Figure) +
                  " pulses per km";
      // Its record says no answer came, and keeps no verdict; the figure is judged all the same.
      const int judged = Judged(f);
      Out.Finished(f);
      return judged;
    }
  }
  return GiveUp(NoAnswerText("the finish") + ", asked twice");
}
