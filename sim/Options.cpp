#include "Options.h"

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
      {"-v", [](TSimOptions& o) { o.Verbose = true; }},
      {"--verbose", [](TSimOptions& o) { o.Verbose = true; }},
      {"-h", [](TSimOptions& o) { o.Help = true; }},
      {"--help", [](TSimOptions& o) { o.Help = true; }},
  };
  return flags;
}

}  // namespace

bool ParseSimOptions(const std::vector<std::string>& args, TSimOptions& out, std::string& error) {
  TSimOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (name.starts_with("--")) {
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
    }
    if (auto flag = FlagOptions().find(name); flag != FlagOptions().end()) {
      if (value) {
        error = "option " + name + " takes no value";
        return false;
      }
      flag->second(o);
      continue;
    }
    auto opt = ValueOptions().find(name);
    if (opt == ValueOptions().end()) {
      error =
          name.starts_with("-") ? "unknown option " + name : "unexpected argument '" + name + "'";
      return false;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value (" + opt->second.Meta + ")";
        return false;
      }
      value = args[++i];
    }
    const std::string reason = opt->second.Take(*value, o);
    if (!reason.empty()) {
      error = "option " + name + ": '" + *value + "' is not valid; expected " + reason;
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
