#include "Options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace {

// Upper bounds keep the pulse arithmetic far from overflow and catch typing slips.
constexpr uint64_t MaxSpeedKmh = 100'000;
constexpr uint64_t MaxTruePulsesPerKm = 1'000'000;
constexpr uint64_t MaxReplyDelayMs = 60'000;
constexpr double MaxHangupSeconds = 1e6;

bool ParseUnsigned(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& out) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseReal(const std::string& text, double lo, double hi, double& out) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v) || v < lo || v > hi)
    return false;
  out = v;
  return true;
}

struct TValueOption {
  const char* Meta;
  // Stores the value; returns the reason it is refused, or "" when it is taken.
  std::function<std::string(const std::string&, TSimOptions&)> Take;
};

std::string Range(uint64_t lo, uint64_t hi) {
  return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

const std::map<std::string, TValueOption>& ValueOptions() {
  static const std::map<std::string, TValueOption> options = {
      {"--link",
       {"PATH",
        [](const std::string& v, TSimOptions& o) -> std::string {
          if (v.empty()) return "an empty path";
          o.LinkPath = v;
          return "";
        }}},
      {"--port",
       {"PATH",
        [](const std::string& v, TSimOptions& o) -> std::string {
          if (v.empty()) return "an empty path";
          o.PortPath = v;
          return "";
        }}},
      {"--speed",
       {"KMH",
        [](const std::string& v, TSimOptions& o) -> std::string {
          uint64_t x;
          if (!ParseUnsigned(v, 0, MaxSpeedKmh, x)) return Range(0, MaxSpeedKmh);
          o.Sensor.SpeedKmh = static_cast<uint32_t>(x);
          return "";
        }}},
      {"--true-ppk",
       {"N",
        [](const std::string& v, TSimOptions& o) -> std::string {
          uint64_t x;
          if (!ParseUnsigned(v, 1, MaxTruePulsesPerKm, x)) return Range(1, MaxTruePulsesPerKm);
          o.Sensor.TruePulsesPerKm = static_cast<uint32_t>(x);
          return "";
        }}},
      {"--reply-delay",
       {"MS",
        [](const std::string& v, TSimOptions& o) -> std::string {
          uint64_t x;
          if (!ParseUnsigned(v, 0, MaxReplyDelayMs, x)) return Range(0, MaxReplyDelayMs);
          o.ReplyDelayMs = static_cast<uint32_t>(x);
          return "";
        }}},
      {"--drop",
       {"RATE",
        [](const std::string& v, TSimOptions& o) -> std::string {
          return ParseReal(v, 0, 1, o.DropRate) ? "" : "a rate from 0 to 1";
        }}},
      {"--corrupt",
       {"RATE",
        [](const std::string& v, TSimOptions& o) -> std::string {
          return ParseReal(v, 0, 1, o.CorruptRate) ? "" : "a rate from 0 to 1";
        }}},
      {"--noise",
       {"RATE",
        [](const std::string& v, TSimOptions& o) -> std::string {
          return ParseReal(v, 0, 1, o.NoiseRate) ? "" : "a rate from 0 to 1";
        }}},
      {"--hangup-after",
       {"S",
        [](const std::string& v, TSimOptions& o) -> std::string {
          double s;
          if (!ParseReal(v, 0, MaxHangupSeconds, s)) return "a number of seconds, 0 or more";
          o.HangupAfterSeconds = s;
          return "";
        }}},
      {"--seed",
       {"N",
        [](const std::string& v, TSimOptions& o) -> std::string {
          uint64_t x;
          if (!ParseUnsigned(v, 0, UINT64_MAX, x)) return "a whole number, 0 or more";
          o.Seed = x;
          return "";
        }}},
  };
  return options;
}

const std::map<std::string, std::function<void(TSimOptions&)>>& FlagOptions() {
  static const std::map<std::string, std::function<void(TSimOptions&)>> flags = {
      {"--not-odometer", [](TSimOptions& o) { o.Sensor.IsOdometer = false; }},
      {"--refuse-all", [](TSimOptions& o) { o.Sensor.RefuseAll = true; }},
      {"--split", [](TSimOptions& o) { o.Split = true; }},
      {"--wire-speed", [](TSimOptions& o) { o.WireSpeed = true; }},
      {"-v,--verbose", [](TSimOptions& o) { o.Verbose = true; }},
      {"-h,--help", [](TSimOptions& o) { o.Help = true; }},
  };
  return flags;
}

bool IsFlag(const std::string& name) {
  for (const auto& [names, set] : FlagOptions()) {
    if (("," + names + ",").find("," + name + ",") != std::string::npos) return true;
  }
  return false;
}

// The option a CLI11 message is about: the message starts with its name.
std::string OptionNamed(const std::string& message, const CLI::App& app) {
  for (const CLI::Option* opt : app.get_options()) {
    for (const std::string& name : opt->get_lnames()) {
      if (message.starts_with("--" + name + ":") || message.starts_with(name + " ") ||
          message.starts_with("--" + name + " "))
        return "--" + name;
    }
    for (const std::string& name : opt->get_snames()) {
      if (message.starts_with("-" + name + ":") || message.starts_with(name + " ") ||
          message.starts_with("-" + name + " "))
        return "-" + name;
    }
  }
  return {};
}

}  // namespace

// CLI11 takes the command line apart; the values are judged here, in the order they were given,
// so that each refusal names the option and the value in our own words. Help is an ordinary
// flag, so a bad option is reported even beside --help.
bool ParseSimOptions(const std::vector<std::string>& args, TSimOptions& out, std::string& error) {
  CLI::App app;
  app.set_help_flag();
  app.allow_extras();
  struct TGiven {
    const TValueOption* Option;
    std::string Name;
    std::vector<std::string> Values;
    size_t Next = 0;
  };
  std::map<const CLI::Option*, TGiven> values;
  for (const auto& [name, option] : ValueOptions()) {
    TGiven given{&option, name, {}};
    CLI::Option* opt = app.add_option(name)->type_name(option.Meta)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
    values.emplace(opt, std::move(given));
  }
  std::map<const CLI::Option*, const std::function<void(TSimOptions&)>*> flags;
  for (const auto& [name, set] : FlagOptions())
    flags.emplace(app.add_flag(name)->disable_flag_override(), &set);

  // What CLI11 would take more freely than this program always has: a flag given a value
  // ("--split=true"), short flags run together or given a value ("-vh", "-v=3"), and an empty
  // value after '=' ("--speed=", which CLI11 reads as no value and fills from the next word).
  std::vector<std::string> words;
  bool valueNext = false;
  for (const std::string& a : args) {
    if (valueNext) {
      valueNext = false;
      words.push_back(a);
      continue;
    }
    const std::string name = a.substr(0, a.find('='));
    const bool isLong = a.starts_with("--");
    if (isLong && ValueOptions().count(name) != 0) {
      valueNext = name == a;
      if (a.size() == name.size() + 1) {  // "--speed="
        words.push_back(name);
        words.push_back("");
        continue;
      }
    } else if (isLong && name != a && IsFlag(name)) {
      error = "option " + name + " takes no value";
      return false;
    } else if (!isLong && a.starts_with("-") && a.size() > 2) {
      error = "unknown option " + a;
      return false;
    }
    words.push_back(a);
  }
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string what = e.what();
    const std::string name = OptionNamed(what, app);
    if (what.find("disallowed flag override") != std::string::npos)
      error = "option " + name + " takes no value";
    else if (auto* opt = app.get_option_no_throw(name); opt != nullptr && !name.empty())
      error = "option " + name + " needs a value (" + opt->get_type_name() + ")";
    else
      error = what;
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

  TSimOptions o;
  for (auto& [opt, given] : values) given.Values = opt->results();
  for (const CLI::Option* opt : app.parse_order()) {
    if (auto flag = flags.find(opt); flag != flags.end()) {
      (*flag->second)(o);
      continue;
    }
    TGiven& given = values.at(opt);
    const std::string& value = given.Values.at(given.Next++);
    const std::string reason = given.Option->Take(value, o);
    if (!reason.empty()) {
      error = "option " + given.Name + ": '" + value + "' is not valid; expected " + reason;
      return false;
    }
  }
  if (!o.LinkPath.empty() && !o.PortPath.empty()) {
    error = "options --link and --port exclude each other (--port uses an existing device)";
    return false;
  }
  out = o;
  return true;
}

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

Exit status: 0 after a signal or a hang-up, 1 when the port cannot be set up or fails,
2 on a bad command line.

From a script (the port is ready once its line has been read):
  coproc SIM { )" +
         program + R"( --link /tmp/vestrel-port; }
  read -r port <&"${SIM[0]}"        # e.g. /dev/pts/4
  ...
  kill "$SIM_PID"; wait "$SIM_PID"  # removes /tmp/vestrel-port
)";
}
