#include "Options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>

namespace {

// Upper bounds keep the pulse arithmetic far from overflow and catch typing slips.
constexpr uint64_t MaxSpeedKmh = 100'000;
constexpr uint64_t MaxTruePulsesPerKm = 1'000'000;
constexpr uint64_t MaxReplyDelayMs = 60'000;
constexpr double MaxHangupSeconds = 1e6;

// A refusal in our own words, which CLI11 puts after the option's name.
std::string Refusal(const std::string& text, const std::string& expected) {
  return "'" + text + "' is not valid; expected " + expected;
}

// Decimal digits alone, in [lo, hi]. The text is handed on rewritten in plain decimal: CLI11's
// own conversion would read a leading 0 as octal and "0x" as hexadecimal.
CLI::Validator Whole(uint64_t lo, uint64_t hi, std::string expected) {
  return CLI::Validator(
      [lo, hi, expected](std::string& text) -> std::string {
        uint64_t v = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, v);
        if (text.empty() || ec != std::errc() || ptr != end || v < lo || v > hi)
          return Refusal(text, expected);
        text = std::to_string(v);
        return {};
      },
      "");
}

CLI::Validator Whole(uint64_t lo, uint64_t hi) {
  return Whole(lo, hi, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
}

// A finite decimal number in [lo, hi].
CLI::Validator Real(double lo, double hi, std::string expected) {
  return CLI::Validator(
      [lo, hi, expected](std::string& text) -> std::string {
        double v = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, v);
        if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v) || v < lo ||
            v > hi)
          return Refusal(text, expected);
        return {};
      },
      "");
}

const CLI::Validator Rate = Real(0, 1, "a rate from 0 to 1");

// An option's value is the word after it, whatever it looks like ("--link --speed 3", and
// "--link= -v", which CLI11 reads the same way). A path that really starts with '-' can be
// written ./-name.
const CLI::Validator Path = CLI::Validator(
    [](std::string& text) -> std::string {
      if (text.empty()) return Refusal(text, "a path");
      if (text.starts_with("-")) return Refusal(text, "a path (write ./" + text + " for that)");
      return {};
    },
    "");

// A flag takes no value: given alone, CLI11 records it as "true"; "--split=yes" would record
// "yes", and "--split=false" would quietly turn it off.
const CLI::Validator NoValue = CLI::Validator(
    [](std::string& text) -> std::string {
      return text == "true" ? std::string() : "takes no value ('" + text + "' given)";
    },
    "");

}  // namespace

// Help and the version are ordinary flags, acted on once the whole line has been judged: a bad
// option is reported even beside --help.
bool ParseSimOptions(int argc, const char* const argv[], TSimOptions& out, std::string& error) {
  TSimOptions o;
  CLI::App app;
  app.set_help_flag();
  app.allow_extras();  // left over and refused below, in our words
  // Given twice, the last one counts, once both have been judged.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  app.add_option("--link", o.LinkPath)->type_name("PATH")->check(Path);
  app.add_option("--port", o.PortPath)->type_name("PATH")->check(Path);
  app.add_option("--speed", o.Sensor.SpeedKmh)
      ->type_name("KMH")
      ->transform(Whole(0, MaxSpeedKmh));
  app.add_option("--true-ppk", o.Sensor.TruePulsesPerKm)
      ->type_name("N")
      ->transform(Whole(1, MaxTruePulsesPerKm));
  app.add_option("--reply-delay", o.ReplyDelayMs)
      ->type_name("MS")
      ->transform(Whole(0, MaxReplyDelayMs));
  app.add_option("--drop", o.DropRate)->type_name("RATE")->check(Rate);
  app.add_option("--corrupt", o.CorruptRate)->type_name("RATE")->check(Rate);
  app.add_option("--noise", o.NoiseRate)->type_name("RATE")->check(Rate);
  app.add_option_function<double>("--hangup-after",
                                  [&o](const double& s) { o.HangupAfterSeconds = s; })
      ->type_name("S")
      ->check(Real(0, MaxHangupSeconds, "a number of seconds, 0 or more"));
  app.add_option_function<uint64_t>("--seed", [&o](const uint64_t& n) { o.Seed = n; })
      ->type_name("N")
      ->transform(Whole(0, UINT64_MAX, "a whole number, 0 or more"));

  bool notOdometer = false;
  app.add_flag("--not-odometer", notOdometer)->check(NoValue);
  app.add_flag("--refuse-all", o.Sensor.RefuseAll)->check(NoValue);
  app.add_flag("--split", o.Split)->check(NoValue);
  app.add_flag("--wire-speed", o.WireSpeed)->check(NoValue);
  app.add_flag("-v,--verbose", o.Verbose)->check(NoValue);
  app.add_flag("-h,--help", o.Help)->check(NoValue);
  app.add_flag("--version", o.Version)->check(NoValue);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ValidationError& e) {
    error = std::string("option ") + e.what();  // "--speed: 'fast' is not valid; ..."
    return false;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return false;
  }
  if (const auto extra = app.remaining(); !extra.empty()) {
    const std::string& first = extra.front();
    error = first.starts_with("--") ? "unknown option " + first.substr(0, first.find('='))
            : first.starts_with("-") ? "unknown option " + first
                                     : "unexpected argument '" + first + "'";
    return false;
  }
  if (!o.LinkPath.empty() && !o.PortPath.empty()) {
    error = "options --link and --port exclude each other (--port uses an existing device)";
    return false;
  }
  o.Sensor.IsOdometer = !notOdometer;
  out = o;
  return true;
}

std::string SimVersion() { return std::string("vestrel-sim ") + VESTREL_VERSION; }

std::string SimUsage(const std::string& program) {
  return "Usage: " + program + R"( [OPTION]...
Plays the odometer sensor on a pseudo-terminal (or on an existing serial device), answering
the tool's requests at 115200 baud, 8N1. When ready it prints the path of the port to open,
one line on standard output, and runs until SIGINT, SIGTERM or SIGHUP.

Port:
  --link PATH         also make a symlink PATH to the port; an existing PATH is replaced only
                      when it is a symlink to a /dev/pts device that no longer exists.
                      The link is removed on exit.
  --port PATH         use an existing serial device (one end of a null-modem cable) instead
                      of a pseudo-terminal; the line is set to 115200 8N1, raw.

The device:
  --not-odometer      report the sensor as not configured as an odometer (start is refused)
  --refuse-all        refuse every start, cancel, finish and forced configuration
  --speed KMH         speed of the simulated vehicle during a run, 0 to 100000 (default 36)
  --true-ppk N        pulses the wheel really gives per km, 1 to 1000000 (default 1000)

  Every status request gets the 14-byte record. Accepted: a start of 10 to 2000 m when
  configured as an odometer with no run in progress; a cancel during a run; a finish during a
  run with at least one pulse counted, which sets the figure to pulses x 1000 / metres,
  rounded; a forced configuration of 1 to 65535. Everything else of these is refused; a
  finish refused during a run (no pulse, or a count or figure beyond 16 bits) ends the run.
  Frames with a bad checksum and unknown commands get no reply.

  A run's time limit is the time to cover its distance at 5 km/h, at least 60 s; a run that
  exceeds it ends unfinished. The pulse count keeps growing past the distance until the run
  is finished or cancelled, and stops at 65535.

  As on a real port, replies that nobody has the port open to receive are lost.

Faults (all off by default):
  --reply-delay MS    wait MS milliseconds (0 to 60000) before each reply
  --drop RATE         leave out a reply with probability RATE (0 to 1)
  --corrupt RATE      flip one bit of a reply with probability RATE (0 to 1)
  --noise RATE        with probability RATE put 1 to 8 random bytes before a reply; they
                      never include the start byte 0xCE, so a receiver can skip them
  --split             write replies a byte at a time, 2 ms apart
  --wire-speed        pace output as a 115200 8N1 line would (ten bit times a byte)
  --hangup-after S    after S seconds close the port, as an unplugged adapter, and exit
  --seed N            seed for the random faults, so a run can be repeated (-v shows the
                      seed of every run)

Other:
  -v, --verbose       trace every frame both ways in hex, with its meaning, on standard error
  -h, --help          show this help and exit
  --version           show the version and exit

Exit status: 0 after a signal or a hang-up, 1 when the port cannot be set up or fails,
2 on a bad command line.

From a script (the port is ready once its line has been read; exec makes SIM_PID the
simulator itself, not a subshell around it):
  coproc SIM { exec )" +
         program + R"( --link /tmp/vestrel-port; }
  read -r port <&"${SIM[0]}"        # e.g. /dev/pts/4
  ...
  kill "$SIM_PID"; wait "$SIM_PID"  # removes /tmp/vestrel-port
)";
}
