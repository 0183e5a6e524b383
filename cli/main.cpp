// vestrel-cli: the sensor's requests from a script. This file is the command line and what each
// command does with the answers; the conversation itself is TDeviceSession's, the printing
// TOutput's.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "CommPort.h"
#include "Commands.h"
#include "Output.h"
#include "Platform.h"
#include "PortFailure.h"
#include "PortList.h"
#include "Session.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Seconds = std::chrono::duration<double>;

// Documented in the help (and so in the man page); scripts depend on them.
enum TExit : int {
  ExitOk = 0,
  ExitRefused = 1,
  ExitNoAnswer = 2,
  ExitPort = 3,
  ExitUsage = 64,
  ExitOutput = 74,  // the result could not be written to standard output
  // A run cancelled because of a signal ends with what a shell reports for that signal:
  // InterruptExitCode(), 130 for Ctrl-C.
};

constexpr const char* Program = "vestrel-cli";
constexpr const char* AutoPort = "auto";
constexpr double DefaultTimeoutS = 2;
constexpr double MinTimeoutS = 0.001;
constexpr double MaxTimeoutS = 3600;
constexpr uint64_t MaxWatchCount = 1'000'000'000;
constexpr size_t OutputBufferBytes = 4096;  // more than any record
constexpr auto PollEvery = std::chrono::seconds(1);
constexpr auto ProgressEvery = std::chrono::seconds(1);
// Near a pulse target the status is asked this often, so the finish goes out within about two
// of these of the count being reached.
constexpr auto NearPollEvery = milliseconds(100);
// A poll that goes unanswered is asked again, up to this many times in all, before the run is
// given up: a lost reply is no reason to leave a device in a run.
constexpr int StatusAttempts = 3;

struct TCliOptions {
  std::string Port;
  double TimeoutS = DefaultTimeoutS;
  bool Json = false;
  bool Quiet = false;
  bool Progress = false;
  uint64_t Count = 0;  // watch: 0 is until interrupted
  uint32_t Pulses = 0;
  uint32_t Metres = 0;
  std::optional<uint32_t> FinishAfterPulses;
  std::optional<double> FinishAfterSeconds;
};

const char* Description =
    "Talks to the odometer sensor on a serial line (115200 baud, 8N1) from a script: reads its\n"
    "status, forces its pulses-per-kilometre figure, runs a manual calibration. Results go to\n"
    "standard output, one \"key: value\" per line or, with --json, one JSON object per line;\n"
    "progress and errors go to standard error.\n";

const char* Footer = R"(Each request waits for its own answer: an acceptance or a refusal for force, start, cancel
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

Exit status:
  0    success (watch: also when ended with Ctrl-C, its usual end; finish and
       calibrate: also when the new figure could not be read back)
  1    the device refused the request (calibrate: or ended the run by itself)
  2    no answer within the timeout, or replies too garbled to read
  3    the port could not be opened, or was lost; --port auto found no single adapter
  64   usage error: unknown command, bad or out-of-range number, no port given
  74   the result could not be written to standard output
  130  calibrate was cancelled with Ctrl-C (the device accepted the cancel); 143 with
       SIGTERM, 129 with SIGHUP or the console closed

Environment:
  VESTREL_PORT   the port to use when --port is not given; "auto" as for --port auto

A calibration from a script, finished by a pulse count:
  vestrel-cli --port /dev/ttyUSB0 --json calibrate 500 --finish-after-pulses 480
  # {"result":"accepted","port":"/dev/ttyUSB0","metres":500,"pulses":480,"calibration_pulses":960}
)";

// 0.3 as "0.3" and 2 as "2", not to six places.
std::string Decimal(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The port's failure in the words the window's details use, and where a script's author looks
// next.
std::string PortFailure(const ECommError& e, const std::string& portName) {
  std::string text = PortFailureDetails(e, portName);
  if (ErrorKind(e) == TErrorKind::Missing)
    text += "\nRun 'vestrel-cli ports' to list the serial ports found.";
  return text;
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
                                   : ("; the serial ports found:" + AdapterList(ports)))};
  throw EAutoPort{"--port auto: " + std::to_string(adapters.size()) +
                  " USB serial adapters are plugged in; name one with --port:" +
                  AdapterList(adapters)};
}

class TCommandRun {
 public:
  TCommandRun(const TCliOptions& o, TOutput& out)
      : O(o),
        Out(out),
        Session(Port, milliseconds(static_cast<int64_t>(o.TimeoutS * 1000 + 0.5))) {}

  void Open() { Session.Open(O.Port); }

  // Says why the program ends, on standard error and, with --json, in a record.
  int Fail(int code, const std::string& message) {
    Out.Error(message);
    Out.Failure(code, message);
    return code;
  }

  int Status() {
    const auto s = Session.Status();
    if (!s) return NoAnswer("the status");
    Out.Status(*s);
    return ExitOk;
  }

  int Watch() {
    CatchInterrupt();
    auto next = Clock::now();
    std::optional<Clock::time_point> runSeenFrom;  // when this watch saw the run begin
    std::optional<bool> wasInRun;
    for (uint64_t n = 0; O.Count == 0 || n < O.Count; ++n) {
      if (n != 0 && !SleepUntil(next)) return ExitOk;  // Ctrl-C is how a watch ends
      next += PollEvery;
      const auto s = AskStatus(StatusAttempts);
      if (!s) return Interrupted() ? ExitOk : NoAnswer("the status");
      Out.Status(*s);
      const bool inRun = IsYes(s->InManualCalibration);
      if (inRun && wasInRun == false) runSeenFrom = Clock::now();
      if (!inRun) runSeenFrom.reset();
      wasInRun = inRun;
      if (O.Progress && inRun) {
        std::optional<int64_t> left;
        if (runSeenFrom) left = s->TimeLimitSeconds - SecondsSince(*runSeenFrom);
        Out.ProgressRecord(s->CurrentPulses, s->MetersToTravel, left);
      }
      if (Out.WriteError() != 0) return ExitOk;  // said by main
    }
    return ExitOk;
  }

  int Force() {
    return Simple(ForcedConfigRequest(static_cast<uint16_t>(O.Pulses)), "the forced configuration");
  }

  int Start() {
    const TAnswer a = Session.Request(StartManualRequest(static_cast<uint16_t>(O.Metres)));
    if (a != TAnswer::None) return Settled(a, "the start of a run");
    // The start may have been taken with only its acceptance lost: the device says.
    const std::string lost = NoAnswerText("the start of a run");
    const auto s = AskStatus(StatusAttempts);
    if (!s) return Fail(ExitNoAnswer, lost + "; whether the device started the run cannot be "
                                             "told: run 'vestrel-cli status'");
    if (IsYes(s->InManualCalibration))
      return Fail(ExitNoAnswer, lost + "; the device is in a run now (it took the start, or was "
                                       "in a run already): 'vestrel-cli cancel' ends it");
    return Fail(ExitNoAnswer, lost + "; the device is not in a run");
  }

  int Cancel() { return Simple(CancelRequest, "the cancel"); }

  int Finish() {
    const TAnswer a = Session.Request(FinishRequest);
    if (a != TAnswer::Accepted) return Settled(a, "the finish");
    return Finished({});
  }

  int Calibrate();

 private:
  static constexpr auto CancelRequest = OneByteRequest(SubStop);
  static constexpr auto FinishRequest = OneByteRequest(SubFinish);

  static int64_t SecondsSince(Clock::time_point t) {
    return static_cast<int64_t>(Seconds(Clock::now() - t).count());
  }

  std::optional<TSensorStatus> AskStatus(int attempts) {
    for (int i = 0; i < attempts && !Interrupted(); ++i) {
      if (auto s = Session.Status()) return s;
    }
    return std::nullopt;
  }

  // An accepted finish: the new figure is read back; when that goes unanswered the calibration
  // still succeeded, and the figure is reported as unknown.
  int Finished(TFinished f) {
    if (const auto s = AskStatus(StatusAttempts)) f.Figure = s->CalibrationPulses;
    Out.Finished(f);
    if (!f.Figure)
      Out.Error("the finish was accepted, but " + NoAnswerText("the status after it") +
                ", so the new figure is not known: 'vestrel-cli status' shows it");
    return ExitOk;
  }

  int Simple(std::span<const uint8_t> payload, const std::string& what) {
    return Settled(Session.Request(payload), what);
  }

  int Settled(TAnswer a, const std::string& what) {
    if (a == TAnswer::None) return NoAnswer(what);
    Out.Result(a == TAnswer::Accepted ? "accepted" : "refused");
    if (a == TAnswer::Accepted) return ExitOk;
    Out.Error("the device refused " + what);
    return ExitRefused;
  }

  std::string NoAnswerText(const std::string& what) const {
    std::string text = "no answer to " + what + " within " + Decimal(O.TimeoutS) + " s";
    return text + (Session.Garbled()
                       ? " (replies came, garbled: check the wiring, and that the device's line "
                         "runs at 115200 baud, 8N1)"
                       : " (is the device connected and switched on?)");
  }

  int NoAnswer(const std::string& what) { return Fail(ExitNoAnswer, NoAnswerText(what)); }

  // A run that may be going is not left behind: a cancel goes out, and the message says
  // whether the device took it. An answer that comes late is still an answer: the status
  // asked after an unanswered cancel tells whether it was taken.
  int GiveUp(const std::string& why) {
    Out.EndProgress();
    switch (Session.Request(CancelRequest)) {
      case TAnswer::Accepted:
        return Fail(ExitNoAnswer, why + "; the run was cancelled");
      case TAnswer::Refused:
        return Fail(ExitNoAnswer, why + "; the device refused a cancel, so it is in no run");
      case TAnswer::None:
        break;
    }
    const auto s = AskStatus(StatusAttempts);
    if (s && !IsYes(s->InManualCalibration))
      return Fail(ExitNoAnswer, why + "; the device is in no run now (a cancel went out)");
    return Fail(ExitNoAnswer, why + "; a cancel went unanswered too, so the run may still be "
                                    "going: run 'vestrel-cli cancel'");
  }

  // The run is cancelled for a signal, or because its result could no longer be written.
  int CancelRun(int code, const std::string& why) {
    Out.EndProgress();
    const TAnswer a = Session.Request(CancelRequest);
    if (a == TAnswer::None)
      return Fail(ExitNoAnswer, NoAnswerText("the cancel") +
                                    "; the run may still be going: run 'vestrel-cli cancel'");
    if (a == TAnswer::Refused) return Settled(a, "the cancel; the run had ended");
    Out.Result("cancelled");
    if (!why.empty()) return Fail(code, why + "; the run was cancelled");
    Out.Note("Run cancelled.");
    return code;
  }

  int EndRun(TFinished f);

  // Until t; false as soon as Ctrl-C (or another interrupt) comes.
  static bool SleepUntil(Clock::time_point t) {
    while (!Interrupted()) {
      const auto left = MsUntil(t);
      if (left == 0) return true;
      PauseForUser(left, false);
    }
    return false;
  }

  const TCliOptions& O;
  TOutput& Out;
  TCommPort Port;
  TDeviceSession Session;
};

int TCommandRun::Calibrate() {
  CatchInterrupt();
  IgnoreBrokenPipe();  // a lost reader must not end the program with the device in a run
  const TAnswer started = Session.Request(StartManualRequest(static_cast<uint16_t>(O.Metres)));
  if (started == TAnswer::Refused) return Settled(started, "the start of a run");
  if (started == TAnswer::None) {
    const std::string lost = NoAnswerText("the start of a run");
    const auto s = AskStatus(StatusAttempts);
    if (!s)
      return GiveUp(lost + ", and none to the status after it");
    if (!IsYes(s->InManualCalibration))
      return Fail(ExitNoAnswer, lost + "; the device is not in a run");
    return GiveUp(lost + ", but the device started the run");
  }

  const bool unattended = O.FinishAfterPulses || O.FinishAfterSeconds;
  Out.Note(unattended ? "Run started over " + std::to_string(O.Metres) + " m; Ctrl-C cancels it."
                      : "Run started over " + std::to_string(O.Metres) +
                            " m: press Enter to finish it, Ctrl-C to cancel it.");
  const auto t0 = Clock::now();
  auto nextPoll = t0;
  auto nextProgress = t0;
  const auto elapsedS = [&t0] { return Seconds(Clock::now() - t0).count(); };
  std::optional<Clock::time_point> finishAt;
  if (O.FinishAfterSeconds)
    finishAt = t0 + std::chrono::duration_cast<Clock::duration>(Seconds(*O.FinishAfterSeconds));
  // The last two counts seen, for the rate at which the target comes nearer.
  struct TSeen {
    Clock::time_point At;
    uint16_t Pulses;
  };
  std::optional<TSeen> seen, seenBefore;
  TFinished f;
  f.Metres = static_cast<uint16_t>(O.Metres);
  bool reached = false;  // the pulse target, just seen
  for (;;) {
    if (Interrupted()) return CancelRun(InterruptExitCode(), "");
    if (const int e = Out.WriteError(); e != 0)
      return CancelRun(ExitOutput, std::string("could not write to standard output: ") +
                                       std::strerror(e));
    if (!unattended && LineEntered()) break;
    if (finishAt && Clock::now() >= *finishAt) break;
    if (Clock::now() >= nextPoll) {
      const auto s = AskStatus(StatusAttempts);
      if (!s) {
        if (Interrupted()) continue;
        return GiveUp(NoAnswerText("the status during the run") + ", asked " +
                      std::to_string(StatusAttempts) + " times");
      }
      const auto now = Clock::now();
      if (!IsYes(s->InManualCalibration)) {
        Out.EndProgress();
        Out.Result("ended");
        Out.Error("the run ended on the device before it was finished (after " +
                  std::to_string(static_cast<int64_t>(elapsedS())) +
                  " s; its time limit was reached, or someone else ended it)");
        return ExitRefused;
      }
      const int64_t left = s->TimeLimitSeconds - static_cast<int64_t>(elapsedS());
      Out.Progress(s->CurrentPulses, s->MetersToTravel, left);
      if (O.Progress && now >= nextProgress) {
        Out.ProgressRecord(s->CurrentPulses, s->MetersToTravel, left);
        nextProgress += ProgressEvery;
        if (nextProgress < now) nextProgress = now + ProgressEvery;
      }
      f.Pulses = s->CurrentPulses;
      if (O.FinishAfterPulses && s->CurrentPulses >= *O.FinishAfterPulses) {
        reached = true;
        break;
      }
      seenBefore = seen;
      seen = TSeen{now, s->CurrentPulses};
      // Once a second, and more often as the target comes near: at the rate of the last two
      // counts, the next poll is due a little before the target is reached.
      Clock::duration every = PollEvery;
      if (O.FinishAfterPulses && seenBefore && seen->Pulses > seenBefore->Pulses) {
        const double rate = (seen->Pulses - seenBefore->Pulses) / Seconds(seen->At - seenBefore->At).count();
        const Seconds eta((*O.FinishAfterPulses - seen->Pulses) / rate);
        every = std::clamp(std::chrono::duration_cast<Clock::duration>(eta - 3 * NearPollEvery),
                           Clock::duration(NearPollEvery), Clock::duration(PollEvery));
      } else if (O.FinishAfterPulses && seen && !seenBefore) {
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
    if (const auto s = Session.Status(); s && IsYes(s->InManualCalibration))
      f.Pulses = s->CurrentPulses;
  }
  return EndRun(f);
}

// A finish whose answer is lost may have been taken: the device's status tells. One that was
// not is sent again once; a run that still cannot be finished is cancelled.
int TCommandRun::EndRun(TFinished f) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TAnswer a = Session.Request(FinishRequest);
    if (a == TAnswer::Accepted) return Finished(f);
    if (a == TAnswer::Refused) return Settled(a, "the finish (the run has ended)");
    const auto s = AskStatus(StatusAttempts);
    if (!s) return GiveUp(NoAnswerText("the finish") + ", nor to the status after it");
    if (!IsYes(s->InManualCalibration)) {
      Out.Note("The acceptance of the finish was lost; the run is over on the device.");
      f.Figure = s->CalibrationPulses;
      Out.Finished(f);
      return ExitOk;
    }
  }
  return GiveUp(NoAnswerText("the finish") + ", asked twice");
}

// Each command on one line with its arguments, its options indented under it: the layout a
// reader of the help and help2man, which makes the man page from it, both expect.
class TCommandListFormatter : public CLI::Formatter {
 public:
  // A command's own help (vestrel-cli status --help) also shows the options every command
  // takes, which belong to the program and so would be left out.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    const CLI::App* parent = app->get_parent();
    if (parent == nullptr || mode == CLI::AppFormatMode::Sub)
      return CLI::Formatter::make_help(app, name, mode);
    std::ostringstream out;
    out << make_description(app) << make_usage(app, name) << make_positionals(app)
        << make_groups(app, mode) << "\nGlobal options, before or after the command:\n";
    for (const CLI::Option* o : parent->get_options([parent](const CLI::Option* o) {
           return o->nonpositional() && o != parent->get_help_ptr() &&
                  o != parent->get_help_all_ptr() && o->get_name() != "--version";
         }))
      out << make_option(o, false);
    out << "\n" << make_footer(app);
    return out.str();
  }

  std::string make_expanded(const CLI::App* sub) const override {
    const auto positionals = sub->get_options([](const CLI::Option* o) { return o->get_positional(); });
    const auto options = sub->get_options([sub](const CLI::Option* o) {
      return o->nonpositional() && o != sub->get_help_ptr() && o != sub->get_help_all_ptr();
    });
    std::string head = sub->get_name();
    for (const CLI::Option* p : positionals) head += " " + p->get_name();
    if (!options.empty()) head += " [OPTIONS]";
    std::ostringstream out;
    std::string what = sub->get_description();
    for (const CLI::Option* p : positionals) what += "\n" + p->get_name() + ": " + p->get_description();
    CLI::detail::format_help(out, head, what, column_width_);
    for (const CLI::Option* o : options)
      CLI::detail::format_help(out, "  " + make_option_name(o, false) + make_option_opts(o),
                               make_option_desc(o), column_width_);
    return out.str();
  }
};

// A whole decimal number in [lo, hi], rewritten in its plain form before CLI11 converts it:
// CLI11 would read 010 as octal 8 and take 0x10 and +7. What is wrong is said in the option's
// own words: not a whole number, or not in the range.
CLI::Validator WholeNumber(uint64_t lo, uint64_t hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        if (text.empty() || !std::all_of(text.begin(), text.end(),
                                         [](char c) { return c >= '0' && c <= '9'; }))
          return "'" + text + "' is not a whole number";
        uint64_t v = 0;
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc{} || v < lo || v > hi)
          return "'" + text + "' is not in the range " + std::to_string(lo) + " to " +
                 std::to_string(hi);
        text = std::to_string(v);
        return {};
      },
      "");
}

// Seconds as decimal digits with an optional fraction ("0.3", "2"), in [lo, hi], or (lo, hi]
// when above is set: no sign, exponent, hex or infinity.
CLI::Validator SecondsIn(double lo, double hi, bool above = false) {
  return CLI::Validator(
      [lo, hi, above](std::string& text) -> std::string {
        const size_t dot = text.find('.');
        const auto digits = [](std::string_view d) {
          return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        const std::string_view t(text);
        const bool plain = dot == std::string::npos
                               ? digits(t)
                               : digits(t.substr(0, dot)) && digits(t.substr(dot + 1));
        double v = 0;
        if (plain) std::from_chars(text.data(), text.data() + text.size(), v);
        if (!plain || (above ? !(v > lo) : !(v >= lo)) || !(v <= hi))
          return "'" + text + "' is not a number of seconds " +
                 (above ? "above " + Decimal(lo) + " and up to " : "from " + Decimal(lo) + " to ") +
                 Decimal(hi);
        return {};
      },
      "");
}
std::string Between(uint32_t lo, uint32_t hi) {
  return std::to_string(lo) + " to " + std::to_string(hi);
}

// CLI11 says what went wrong in its own words; the program name and a pointer to the help
// make it read like every other message here.
int UsageError(const std::string& what, TOutput* out = nullptr) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the commands and options.\n", Program,
               what.c_str(), Program);
  if (out != nullptr) out->Failure(ExitUsage, what);
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  TCliOptions o;
  CLI::App app(Description, Program);
  app.formatter(std::make_shared<TCommandListFormatter>());
  app.footer(Footer);
  app.set_help_flag();
  app.set_help_all_flag("-h,--help", "show this help, every command with its options, and exit");
  app.set_version_flag("--version", std::string(Program) + " " + VESTREL_VERSION,
                       "show the version and exit");
  app.require_subcommand(1, 1);
  app.get_formatter()->column_width(30);
  app.get_formatter()->label("REQUIRED", "");
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  app.add_option("-p,--port", o.Port,
                 "the port: COM3, ttyUSB0 or a full path, as in the window's\n"
                 "port box; auto: the one USB serial adapter plugged in")
      ->envname("VESTREL_PORT")
      ->option_text("NAME");
  app.add_option("-t,--timeout", o.TimeoutS, "how long to wait for each answer (default 2)")
      ->check(SecondsIn(MinTimeoutS, MaxTimeoutS))
      ->option_text("SECONDS");
  app.add_flag("--json", o.Json, "one JSON object per line on standard output");
  app.add_flag("-q,--quiet", o.Quiet,
               "no progress line and no notes on standard error; errors\n"
               "are still reported");
  app.add_flag("--progress", o.Progress,
               "calibrate and watch: a progress record on standard output\n"
               "once a second");

  const auto command = [&app](const char* name, const char* what) {
    CLI::App* c = app.add_subcommand(name, what);
    c->fallthrough();  // the global options may also come after the command
    c->group("Commands");
    return c;
  };
  CLI::App* ports = command("ports", "list the serial ports found (name, description, USB "
                                     "ids, stable path)");
  CLI::App* status = command("status", "ask for the status record once and print it");
  CLI::App* watch =
      command("watch", "print the status every second until interrupted (Ctrl-C)");
  watch->add_option("-n,--count", o.Count, "stop after N records")
      ->transform(WholeNumber(1, MaxWatchCount))
      ->option_text("N");
  CLI::App* force = command("force", "force the pulses-per-kilometre figure");
  force->add_option("PULSES", o.Pulses, "pulses per kilometre, " + Between(MinPulsesPerKm, MaxPulsesPerKm))
      ->required()
      ->type_name("")
      ->transform(WholeNumber(MinPulsesPerKm, MaxPulsesPerKm));
  CLI::App* start = command("start", "start a manual calibration run over METRES");
  start->add_option("METRES", o.Metres, "the distance of the run, " + Between(MinRunMetres, MaxRunMetres))
      ->required()
      ->type_name("")
      ->transform(WholeNumber(MinRunMetres, MaxRunMetres));
  CLI::App* cancel = command("cancel", "cancel the run in progress");
  CLI::App* finish = command("finish", "finish the run and print the new figure");
  CLI::App* calibrate = command(
      "calibrate",
      "start a run over METRES, show its progress every second (on a terminal),\n"
      "finish it on Enter, cancel it on Ctrl-C; print the new figure");
  calibrate->add_option("METRES", o.Metres, "the distance of the run, " + Between(MinRunMetres, MaxRunMetres))
      ->required()
      ->type_name("")
      ->transform(WholeNumber(MinRunMetres, MaxRunMetres));
  calibrate
      ->add_option("--finish-after-pulses", o.FinishAfterPulses,
                   "finish without a person once N pulses are counted, " +
                       Between(1, MaxPulseCount) +
                       ";\nthe status is asked more often near N, so the finish\n"
                       "goes out within about 0.2 s of the count being reached")
      ->transform(WholeNumber(1, MaxPulseCount))
      ->option_text("N");
  calibrate
      ->add_option("--finish-after-seconds", o.FinishAfterSeconds,
                   "finish without a person after S seconds (more than 0)")
      ->check(SecondsIn(0, MaxTimeLimitSeconds, true))
      ->option_text("S");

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
    // A word where a command belongs is left over rather than refused by name.
    const auto left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty() && !left.front().starts_with("-"))
      return UsageError("unknown command '" + left.front() + "'", &out);
    return UsageError(e.what(), &out);
  }

  out = TOutput(o.Json, o.Quiet, StderrIsTerminal());
  const auto finished = [&out](int code) {
    if (const int e = out.WriteError(); e != 0 && code == ExitOk) {
      const std::string text = std::string("could not write to standard output: ") + std::strerror(e);
      out.Error(text);
      return static_cast<int>(ExitOutput);
    }
    return code;
  };
  if (ports->parsed()) {
    const auto found = ListPorts();
    for (const TPortInfo& p : found) out.ListedPort(p);
    if (found.empty()) out.Note("No serial ports found.");
    return finished(ExitOk);
  }
  if (o.Port.empty())
    return UsageError("no port given: name one with --port NAME or in VESTREL_PORT", &out);
  // Without a terminal nobody could press Enter, and reading a script's input for it would
  // take the lines meant for the commands after this one.
  if (calibrate->parsed() && !o.FinishAfterPulses && !o.FinishAfterSeconds && !StdinIsTerminal())
    return UsageError("calibrate without --finish-after-pulses or --finish-after-seconds needs "
                      "a terminal on standard input, where Enter finishes the run",
                      &out);
  if (o.Port == AutoPort) {
    try {
      o.Port = FindAdapter();
    } catch (const EAutoPort& e) {
      out.Error(e.Message);
      out.Failure(ExitPort, e.Message);
      return ExitPort;
    }
  }
  out.SetPortName(o.Port);

  TCommandRun run(o, out);
  try {
    run.Open();
    if (status->parsed()) return finished(run.Status());
    if (watch->parsed()) return finished(run.Watch());
    if (force->parsed()) return finished(run.Force());
    if (start->parsed()) return finished(run.Start());
    if (cancel->parsed()) return finished(run.Cancel());
    if (finish->parsed()) return finished(run.Finish());
    if (calibrate->parsed()) return finished(run.Calibrate());
  } catch (const ECommError& e) {
    return run.Fail(ExitPort, PortFailure(e, o.Port));
  }
  return ExitUsage;
}
