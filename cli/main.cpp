// vestrel-cli: the sensor's requests from a script. This file is the command line and what each
// command does with the answers; the conversation itself is TDeviceSession's, the printing
// TOutput's.
#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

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

// Documented in the help (and so in the man page); scripts depend on them.
enum TExit : int {
  ExitOk = 0,
  ExitRefused = 1,
  ExitNoAnswer = 2,
  ExitPort = 3,
  ExitUsage = 64,
  ExitCancelled = 130,  // what a shell reports for a program ended by Ctrl-C
};

constexpr const char* Program = "vestrel-cli";
constexpr double DefaultTimeoutS = 2;
constexpr double MinTimeoutS = 0.001;
constexpr double MaxTimeoutS = 3600;
constexpr double MaxRunSeconds = 65535;  // the longest time limit a status record can carry
constexpr uint64_t MaxWatchCount = 1'000'000'000;
constexpr auto PollEvery = std::chrono::seconds(1);
constexpr auto Slice = milliseconds(20);  // how soon Enter and Ctrl-C are noticed

struct TCliOptions {
  std::string Port;
  double TimeoutS = DefaultTimeoutS;
  bool Json = false;
  bool Quiet = false;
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
so a reply meant for an earlier program is never taken as an answer.

Exit status:
  0    success (watch: also when ended with Ctrl-C, its usual end)
  1    the device refused the request (calibrate: or ended the run by itself)
  2    no answer within the timeout
  3    the port could not be opened, or was lost
  64   usage error: unknown command, bad or out-of-range number, no port given
  130  calibrate was cancelled with Ctrl-C (the device accepted the cancel)

Environment:
  VESTREL_PORT   the port to use when --port is not given

A calibration from a script, finished by a pulse count:
  vestrel-cli --port /dev/ttyUSB0 --json calibrate 500 --finish-after-pulses 480
  # {"result":"accepted","calibration_pulses":960}
)";

// 0.3 as "0.3" and 2 as "2", not to six places.
std::string Decimal(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

std::string PortFailure(const ECommError& e, const std::string& portName) {
  const std::string device = DevicePath(portName);
  std::string text = FailureText(e.Code) + " " +
                     (device.empty() ? std::string("(no port name given)") : device) + ": " +
                     SystemMessage(e.OSError) + " (error " + std::to_string(e.OSError) + ")";
  if (IsDeviceGone(e)) text += "\nThe device has gone: it was unplugged, or its line hung up.";
  if (const std::string hint = AccessHint(device, e.OSError); !hint.empty()) text += "\n" + hint;
  return text;
}

class TCommandRun {
 public:
  TCommandRun(const TCliOptions& o, TOutput& out)
      : O(o),
        Out(out),
        Session(Port, milliseconds(static_cast<int64_t>(o.TimeoutS * 1000 + 0.5))) {}

  void Open() { Session.Open(O.Port); }

  int Status() {
    const auto s = Session.Status();
    if (!s) return NoAnswer("the status");
    Out.Status(*s);
    return ExitOk;
  }

  int Watch() {
    CatchInterrupt();
    auto next = Clock::now();
    for (uint64_t n = 0; O.Count == 0 || n < O.Count; ++n) {
      if (n != 0 && !SleepUntil(next)) return ExitOk;  // Ctrl-C is how a watch ends
      next += PollEvery;
      const int code = Status();
      if (code != ExitOk) return code;
    }
    return ExitOk;
  }

  int Force() {
    uint8_t payload[3];
    return Simple(payload, ForcedConfigPayload(static_cast<uint16_t>(O.Pulses), payload),
                  "the forced configuration");
  }

  int Start() {
    uint8_t payload[3];
    return Simple(payload, StartManualPayload(static_cast<uint16_t>(O.Metres), payload),
                  "the start of a run");
  }

  int Cancel() {
    const uint8_t payload[1] = {SubStop};
    return Simple(payload, 1, "the cancel");
  }

  int Finish() {
    const uint8_t payload[1] = {SubFinish};
    const TAnswer a = Session.Request(payload, 1);
    if (a != TAnswer::Accepted) return Settled(a, "the finish");
    const auto s = Session.Status();
    if (!s) {
      Out.Result("accepted");
      return NoAnswer("the status after the finish");
    }
    Out.Result("accepted", s->CalibrationPulses);
    return ExitOk;
  }

  int Calibrate();

 private:
  int Simple(const uint8_t* payload, size_t n, const std::string& what) {
    return Settled(Session.Request(payload, n), what);
  }

  int Settled(TAnswer a, const std::string& what) {
    if (a == TAnswer::None) return NoAnswer(what);
    Out.Result(a == TAnswer::Accepted ? "accepted" : "refused");
    if (a == TAnswer::Accepted) return ExitOk;
    Out.Error("the device refused " + what);
    return ExitRefused;
  }

  int NoAnswer(const std::string& what) {
    Out.Error("no answer to " + what + " within " + Decimal(O.TimeoutS) +
              " s (is the device connected and switched on?)");
    return ExitNoAnswer;
  }

  // Sleeps in short slices until t; false as soon as Ctrl-C is pressed.
  static bool SleepUntil(Clock::time_point t) {
    while (!Interrupted()) {
      const auto now = Clock::now();
      if (now >= t) return true;
      std::this_thread::sleep_for(std::min<Clock::duration>(Slice, t - now));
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
  uint8_t start[3];
  const TAnswer started =
      Session.Request(start, StartManualPayload(static_cast<uint16_t>(O.Metres), start));
  if (started != TAnswer::Accepted) return Settled(started, "the start of a run");

  const bool unattended = O.FinishAfterPulses || O.FinishAfterSeconds;
  Out.Note(unattended ? "Run started over " + std::to_string(O.Metres) + " m; Ctrl-C cancels it."
                      : "Run started over " + std::to_string(O.Metres) +
                            " m: press Enter to finish it, Ctrl-C to cancel it.");
  const auto t0 = Clock::now();
  auto nextPoll = t0;
  const auto elapsedS = [&t0] {
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (;;) {
    if (Interrupted()) {
      Out.EndProgress();
      const uint8_t cancel[1] = {SubStop};
      const TAnswer a = Session.Request(cancel, 1);
      if (a != TAnswer::Accepted) return Settled(a, "the cancel; the run may still be going");
      Out.Result("cancelled");
      Out.Note("Run cancelled.");
      return ExitCancelled;
    }
    if (LineEntered()) break;
    if (O.FinishAfterSeconds && elapsedS() >= *O.FinishAfterSeconds) break;
    if (Clock::now() >= nextPoll) {
      nextPoll += PollEvery;
      const auto s = Session.Status();
      if (!s) return NoAnswer("the status during the run");
      if (s->InManualCalibration != 1) {
        Out.Result("ended");
        Out.Error("the run ended on the device before it was finished (after " +
                  std::to_string(static_cast<int64_t>(elapsedS())) +
                  " s; its time limit was reached, or someone else ended it)");
        return ExitRefused;
      }
      Out.Progress(s->CurrentPulses, s->MetersToTravel,
                   s->TimeLimitSeconds - static_cast<int64_t>(elapsedS()));
      if (O.FinishAfterPulses && s->CurrentPulses >= *O.FinishAfterPulses) break;
    }
    auto wake = std::min(nextPoll, Clock::now() + Slice);
    if (O.FinishAfterSeconds)
      wake = std::min(wake, t0 + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*O.FinishAfterSeconds)));
    std::this_thread::sleep_until(wake);
  }
  Out.EndProgress();
  return Finish();
}

// Each command on one line with its arguments, its options indented under it: the layout a
// reader of the help and help2man, which makes the man page from it, both expect.
class TCommandListFormatter : public CLI::Formatter {
 public:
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

// A whole number in [lo, hi]; the range is said in the option's own words, not the checker's.
CLI::Validator InRange(uint64_t lo, uint64_t hi) { return CLI::Range(lo, hi).description(""); }
// Seconds, fractions allowed, in (0 or lo, hi], with a message that does not print the bounds
// to six decimals.
CLI::Validator Seconds(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        double v = 0;
        const char* end = text.data() + text.size();
        const auto [stop, ec] = std::from_chars(text.data(), end, v);
        if (text.empty() || ec != std::errc{} || stop != end || !(v >= lo && v <= hi))
          return "'" + text + "' is not a number of seconds from " + Decimal(lo) + " to " +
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
int UsageError(const std::string& what) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the commands and options.\n", Program,
               what.c_str(), Program);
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
  app.set_version_flag("--version", VESTREL_VERSION, "show the version and exit");
  app.require_subcommand(1, 1);
  app.get_formatter()->column_width(30);
  app.get_formatter()->label("REQUIRED", "");
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  app.add_option("-p,--port", o.Port,
                 "the port: COM3, ttyUSB0 or a full path, as in the window's port box")
      ->envname("VESTREL_PORT")
      ->option_text("NAME");
  app.add_option("-t,--timeout", o.TimeoutS, "how long to wait for each answer (default 2)")
      ->check(Seconds(MinTimeoutS, MaxTimeoutS))
      ->option_text("SECONDS");
  app.add_flag("--json", o.Json, "one JSON object per line on standard output");
  app.add_flag("-q,--quiet", o.Quiet,
               "no progress line and no notes on standard error; errors are still reported");

  const auto command = [&app](const char* name, const char* what) {
    CLI::App* c = app.add_subcommand(name, what);
    c->fallthrough();  // the global options may also come after the command
    c->group("Commands");
    return c;
  };
  CLI::App* ports = command("ports", "list the serial ports found (path, stable path, "
                                     "description, USB ids)");
  CLI::App* status = command("status", "ask for the status record once and print it");
  CLI::App* watch =
      command("watch", "print the status every second until interrupted (Ctrl-C)");
  watch->add_option("-n,--count", o.Count, "stop after N records")
      ->check(InRange(1, MaxWatchCount))
      ->option_text("N");
  CLI::App* force = command("force", "force the pulses-per-kilometre figure");
  force->add_option("PULSES", o.Pulses, "pulses per kilometre, " + Between(MinPulsesPerKm, MaxPulsesPerKm))
      ->required()
      ->type_name("")
      ->check(InRange(MinPulsesPerKm, MaxPulsesPerKm));
  CLI::App* start = command("start", "start a manual calibration run over METRES");
  start->add_option("METRES", o.Metres, "the distance of the run, " + Between(MinRunMetres, MaxRunMetres))
      ->required()
      ->type_name("")
      ->check(InRange(MinRunMetres, MaxRunMetres));
  CLI::App* cancel = command("cancel", "cancel the run in progress");
  CLI::App* finish = command("finish", "finish the run and print the new figure");
  CLI::App* calibrate = command(
      "calibrate",
      "start a run over METRES, show its progress every second (on a terminal),\n"
      "finish it on Enter, cancel it on Ctrl-C; print the new figure");
  calibrate->add_option("METRES", o.Metres, "the distance of the run, " + Between(MinRunMetres, MaxRunMetres))
      ->required()
      ->type_name("")
      ->check(InRange(MinRunMetres, MaxRunMetres));
  calibrate
      ->add_option("--finish-after-pulses", o.FinishAfterPulses,
                   "finish without a person once N pulses are counted, " + Between(1, MaxPulsesPerKm))
      ->check(InRange(1, MaxPulsesPerKm))
      ->option_text("N");
  calibrate
      ->add_option("--finish-after-seconds", o.FinishAfterSeconds,
                   "finish without a person after S seconds")
      ->check(Seconds(0, MaxRunSeconds))
      ->option_text("S");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // A word where a command belongs is left over rather than refused by name.
    const auto left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty() && !left.front().starts_with("-"))
      return UsageError("unknown command '" + left.front() + "'");
    return UsageError(e.what());
  }

  TOutput out(o.Json, o.Quiet, StderrIsTerminal());
  if (ports->parsed()) {
    const auto found = ListPorts();
    for (const TPortInfo& p : found) out.Port(p);
    if (found.empty()) out.Note("No serial ports found.");
    return ExitOk;
  }
  if (o.Port.empty())
    return UsageError("no port given: name one with --port NAME or in VESTREL_PORT");

  TCommandRun run(o, out);
  try {
    run.Open();
    if (status->parsed()) return run.Status();
    if (watch->parsed()) return run.Watch();
    if (force->parsed()) return run.Force();
    if (start->parsed()) return run.Start();
    if (cancel->parsed()) return run.Cancel();
    if (finish->parsed()) return run.Finish();
    if (calibrate->parsed()) return run.Calibrate();
  } catch (const ECommError& e) {
    out.Error(PortFailure(e, o.Port));
    return ExitPort;
  }
  return ExitUsage;
}
