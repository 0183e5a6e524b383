#include "Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Frame.h"
#include "OptionChecks.h"

namespace {

// Upper bounds keep the pulse arithmetic far from overflow and catch typing slips.
constexpr uint64_t MaxSpeedKmh = 100'000;
// At both caps one millisecond of a run multiplies out to 10^11 in TSimSensor::PulsesAfter, so
// even 1440 s gives 1.44 x 10^17, against about 1.8 x 10^19 for 64 bits.
constexpr uint64_t MaxTruePulsesPerKm = 1'000'000;
// In nanoseconds, as TOutQueue::Queue adds it, the longest delay is 6 x 10^10; in milliseconds it
// fits the 32-bit ReplyDelayMs.
constexpr uint64_t MaxReplyDelayMs = 60'000;
constexpr double MaxHangupSeconds = 1e6;

const std::string RateRange = "(" + RangeText(0, 1) + ")";
const CLI::Validator Rate = DecimalIn("a rate", 0, 1, TDecimalForm::Finite);

std::string Default(uint64_t value) { return " (default " + std::to_string(value) + ")"; }

std::string HexByte(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The help's sections in their order, each with what it says after its options.
struct TSection {
  // Must equal the group name given in Declare, letter for letter: SimUsage compares the two, and
  // an option whose group has no section is left out of the help.
  const char* Title;
  std::string After;
};

std::vector<TSection> Sections() {
  return {
      {"Port", ""},
      {"The device",
       "  Every status request gets the " + std::to_string(StatusRecordSize) +
           "-byte record. Accepted: a start of " + RangeText(MinRunMetres, MaxRunMetres) +
           " m when\n"
           "  configured as an odometer with no run in progress; a cancel during a run; a finish "
           "during a\n"
           "  run with at least one pulse counted, which sets the figure to pulses x 1000 / "
           "metres,\n"
           "  rounded; a forced configuration of " +
           RangeText(MinPulsesPerKm, MaxPulsesPerKm) +
           ". Everything else of these is refused; a\n"
           "  finish refused during a run (no pulse, or a count or figure beyond 16 bits) ends "
           "the run.\n"
           "  Frames with a bad checksum and unknown commands get no reply.\n"
           "\n"
           "  A run's time limit is the time to cover its distance at " +
           std::to_string(TimeLimitSpeedKmh) + " km/h, at least " +
           std::to_string(MinTimeLimitSeconds) +
           " s; a run that\n"
           "  exceeds it ends unfinished. The pulse count keeps growing past the distance until "
           "the run\n"
           "  is finished or cancelled, and stops at " +
           std::to_string(MaxPulseCount) +
           ".\n"
           "\n"
           "  As on a real port, replies that nobody has the port open to receive are lost.\n"},
      {"Faults (all off by default)", ""},
      {"Other", ""},
  };
}

// Every option with its help, in its section: the one declaration that parsing and the help
// both read, so that a range or a default is said where it is set.
void Declare(CLI::App& app, TSimOptions& o, bool& notOdometer) {
  const TSensorSettings device;
  app.option_defaults()->group("Port");
  app.add_option("--link", o.LinkPath,
                 "also make a symlink PATH to the port; an existing PATH is replaced only\n"
                 "when it is a symlink to a /dev/pts device that no longer exists.\n"
                 "The link is removed on exit.")
      ->type_name("PATH")
      ->check(PathValue);
  app.add_option("--port", o.PortPath,
                 "use an existing serial device (one end of a null-modem cable) instead\n"
                 "of a pseudo-terminal; the line is set to 115200 8N1, raw.")
      ->type_name("PATH")
      ->check(PathValue);

  app.option_defaults()->group("The device");
  app.add_flag("--not-odometer", notOdometer,
               "report the sensor as not configured as an odometer (start is refused)")
      ->check(NoValue);
  app.add_flag("--refuse-all", o.Sensor.RefuseAll,
               "refuse every start, cancel, finish and forced configuration")
      ->check(NoValue);
  app.add_option("--speed", o.Sensor.SpeedKmh,
                 "speed of the simulated vehicle during a run, " + RangeText(0, MaxSpeedKmh) +
                     Default(device.SpeedKmh))
      ->type_name("KMH")
      ->transform(WholeNumber(0, MaxSpeedKmh));
  app.add_option("--true-ppk", o.Sensor.TruePulsesPerKm,
                 "pulses the wheel really gives per km, " + RangeText(1, MaxTruePulsesPerKm) +
                     Default(device.TruePulsesPerKm))
      ->type_name("N")
      ->transform(WholeNumber(1, MaxTruePulsesPerKm));

  app.option_defaults()->group("Faults (all off by default)");
  app.add_option("--reply-delay", o.ReplyDelayMs,
                 "wait MS milliseconds (" + RangeText(0, MaxReplyDelayMs) + ") before each reply")
      ->type_name("MS")
      ->transform(WholeNumber(0, MaxReplyDelayMs));
  app.add_option("--drop", o.DropRate, "leave out a reply with probability RATE " + RateRange)
      ->type_name("RATE")
      ->check(Rate);
  app.add_option("--corrupt", o.CorruptRate,
                 "flip one bit of a reply with probability RATE " + RateRange)
      ->type_name("RATE")
      ->check(Rate);
  app.add_option("--noise", o.NoiseRate,
                 "with probability RATE put " + RangeText(1, MaxNoiseBytes) +
                     " random bytes before a reply; they\n"
                     "never include the start byte " +
                     HexByte(FrameStart) + ", so a receiver can skip them")
      ->type_name("RATE")
      ->check(Rate);
  app.add_flag(
         "--split", o.Split,
         "write replies a byte at a time, " + std::to_string(SplitGapNs / 1'000'000) + " ms apart")
      ->check(NoValue);
  app.add_flag("--wire-speed", o.WireSpeed,
               "pace output as a 115200 8N1 line would (ten bit times a byte)")
      ->check(NoValue);
  app.add_option_function<double>(
         "--hangup-after", [&o](const double& s) { o.HangupAfterSeconds = s; },
         "after S seconds close the port, as an unplugged adapter, and "
         "exit")
      ->type_name("S")
      ->check(DecimalIn("a number of seconds", 0, MaxHangupSeconds, TDecimalForm::Finite));
  app.add_option_function<uint64_t>(
         "--seed", [&o](const uint64_t& n) { o.Seed = n; },
         "seed for the random faults, so a run can be repeated (-v "
         "shows the\nseed of every run)")
      ->type_name("N")
      ->transform(WholeNumber(0, UINT64_MAX));

  app.option_defaults()->group("Other");
  app.add_flag("-v,--verbose", o.Verbose,
               "trace every frame both ways in hex, with its meaning, on standard error")
      ->check(NoValue);
  app.add_flag("-h,--help", o.Help, "show this help and exit")->check(NoValue);
  app.add_flag("--version", o.Version, "show the version and exit")->check(NoValue);
}

// "  --link PATH" and its description, whose further lines line up under its first.
std::string OptionHelp(const CLI::Option& option) {
  // Descriptions start after 22 characters. "  --link PATH" has 13 and gets 9 spaces; a head of 22
  // or more gets a single space, so name and description never run together.
  constexpr size_t DescriptionColumn = 22;
  std::string head = "  ";
  for (const std::string& s : option.get_snames()) head += "-" + s + ", ";
  for (const std::string& l : option.get_lnames()) head += "--" + l + ", ";
  head.resize(head.size() - 2);
  if (!option.get_type_name().empty()) head += " " + option.get_type_name();
  head.resize(std::max(head.size() + 1, DescriptionColumn), ' ');
  std::string text = head;
  for (const char c : option.get_description()) {
    text += c;
    if (c == '\n') text += std::string(DescriptionColumn, ' ');
  }
  return text + "\n";
}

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
  bool notOdometer = false;
  Declare(app, o, notOdometer);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ValidationError& e) {
    error = std::string("option ") + e.what();  // "--speed: 'fast' is not a whole number"
    return false;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return false;
  }
  if (const auto extra = app.remaining(); !extra.empty()) {
    const std::string& first = extra.front();
    error = first.starts_with("--")  ? "unknown option " + first.substr(0, first.find('='))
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
  TSimOptions o;
  bool notOdometer = false;
  CLI::App app;
  app.set_help_flag();
  Declare(app, o, notOdometer);

  std::string text = "Usage: " + program + R"( [OPTION]...
Plays the odometer sensor on a pseudo-terminal (or on an existing serial device), answering
the tool's requests at 115200 baud, 8N1. When ready it prints the path of the port to open,
one line on standard output, and runs until SIGINT, SIGTERM or SIGHUP. SIGUSR1 pulls the
cable out: the port hangs up and its link goes, while the sensor keeps its state and its run;
SIGUSR2 plugs it back in: a new pseudo-terminal at the same link, its path another line.
)";
  for (const TSection& section : Sections()) {
    text += std::string("\n") + section.Title + ":\n";
    for (const CLI::Option* option : app.get_options())
      if (option->get_group() == section.Title) text += OptionHelp(*option);
    if (!section.After.empty()) text += "\n" + section.After;
  }
  return text + R"(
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
