// The results page: the one table, in Markdown, the header that says where and when it was
// measured, and the link to the method beside it.
#include <sys/utsname.h>
#include <unistd.h>

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>

#include "BenchConfig.h"
#include "BenchResults.h"
#include "Report.h"

namespace {

// A figure with this many decimals.
std::string Fixed(double v, int decimals) {
  // A number too long for the buffer is cut short by snprintf, never written past the end. The
  // rounding is for display only. The verdicts compare the raw doubles, so a median of 3.04 ms
  // prints as "3.0 ms" and still fails a limit of 3 ms.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A target's verdict, "not measured" when it did not run.
std::string Verdict(bool ran, bool met) { return !ran ? "not measured" : met ? "yes" : "**no**"; }

// Scales by the largest prefix the raw value reaches, so the tests must run from 1e9 down. The
// unit is glued to the prefix: 2.5e9 with "B/s" gives "2.50 GB/s". The choice is made before
// rounding, so 999,960 stays in the k range and prints as "1000.0 k".
std::string Rate(double perSec, const char* unit) {
  if (perSec >= 1e9) return Fixed(perSec / 1e9, 2) + " G" + unit;
  if (perSec >= 1e6) return Fixed(perSec / 1e6, 1) + " M" + unit;
  if (perSec >= 1e3) return Fixed(perSec / 1e3, 1) + " k" + unit;
  return Fixed(perSec, 0) + " " + unit;
}

// Takes microseconds, the unit of the latency figures. Three decimals keep whole microseconds
// visible: 187 becomes "0.187 ms".
std::string Ms(double us) { return Fixed(us / 1000.0, 3) + " ms"; }

// What a shell command prints, without its trailing newline; "" when it cannot be run.
std::string Command(const std::string& cmd) {
  // The command goes through sh -c, so callers may use pipes, quotes and redirections in one
  // string.
  TProcess::TSpawn spawn;
  spawn.Argv = {"/bin/sh", "-c", cmd};
  std::string out;
  try {
    // Starting and waiting are both inside the try, so a failure of either that throws a
    // std::exception ends as an empty string, which callers treat as "no answer".
    TProcess shell(spawn);
    shell.Wait(10000);
    // Copied out here because the process object is gone once the try block ends.
    out = shell.Out;
  } catch (const std::exception&) {
    return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Collects the rows of the main table. The cells go in verbatim, so a caller must not pass text
// holding a pipe or a line break, which would split the row.
class TTable {
 public:
  void Row(const std::string& measure, const std::string& figure, const std::string& yardstick,
           const std::string& target, const std::string& met) {
    Rows << "| " << measure << " | " << figure << " | " << yardstick << " | " << target << " | "
         << met << " |\n";
  }
  // The heading is put on only here, so rows can be added in any number first and the text can be
  // asked for again. Its five columns must match the five cells Row writes.
  std::string Text() const {
    return "| Measure | Figure | Yardstick | Target | Met |\n|---|---|---|---|---|\n" + Rows.str();
  }

 private:
  std::ostringstream Rows;
};

// The Windows build under wine, a table of its own: its yardstick is the same program with its
// port closed, in the same minutes, since wine's own cost is most of what is measured.
std::string WineTable(const TWineFigures& w) {
  std::ostringstream out;
  out << "\nWindows under wine (`bench/wine.sh`, " << Fixed(w.Seconds, 0)
      << " s each, the three side by side):\n\n";
  // A skipped run leaves the heading and the reason only. Returning here keeps the empty figures
  // below from being printed as results.
  if (!w.Skipped.empty()) {
    out << "Skipped: " << w.Skipped << ".\n";
    return out.str();
  }
  // Gives the total CPU first, since that is what the verdict uses, then its split between program
  // and wine server, then the context switches.
  const auto cell = [](const TWineProcess& p) {
    return !p.Ran ? std::string("not measured")
                  : Fixed(p.CpuPercent, 2) + " % (program " + Fixed(p.ProgramCpuPercent, 2) +
                        " %, server " + Fixed(p.ServerCpuPercent, 2) + " %), " +
                        Fixed(p.SwitchesPerSec, 0) + " switches/s";
  };
  const TWineProcess& closed = w.Closed;
  // Two verdicts in one cell, CPU and then switches, each needing both this process and the
  // closed-port one to have run. With the port closed at 0.30 % and 12 switches/s the limits are
  // 0.60 % and 22, so 0.55 % and 25 gives "yes / **no**".
  const auto met = [&](const TWineProcess& p) {
    const bool ran = p.Ran && closed.Ran;
    return Verdict(ran, p.CpuPercent <= 2 * closed.CpuPercent) + " / " +
           Verdict(ran, p.SwitchesPerSec <= closed.SwitchesPerSec + 10);
  };
  out << "| Measure | Figure | Port closed (same run) | Target | Met (CPU / switches) |\n"
      << "|---|---|---|---|---|\n";
  out << "| `vestrel.exe` connected, unchanging status: CPU of program + wine server, context "
         "switches | "
      << cell(w.Connected) << " | " << cell(closed)
      << " | CPU ≤ 2 × port closed; switches ≤ port closed + 10/s | " << met(w.Connected) << " |\n";
  out << "| `vestrel-cli.exe watch`, the same | " << cell(w.CliWatch) << " | " << cell(closed)
      << " | the same | " << met(w.CliWatch) << " |\n";
  // The figures are in microseconds and printed in milliseconds, while the verdict compares
  // microseconds: 3000 and 20000 are the 3 ms and 20 ms of the target column. One lost reply fails
  // the row however good the percentiles are.
  const TLatencyFigures& l = w.Latency;
  out << "| Reply latency of `vestrel.exe` (p50, p99, max of " << l.Samples << "; " << l.Lost
      << " lost) | " << Fixed(l.P50Us / 1000, 2) << " ms, " << Fixed(l.P99Us / 1000, 2) << " ms, "
      << Fixed(l.MaxUs / 1000, 2) << " ms | | p50 < 3 ms, p99 < 20 ms | "
      << Verdict(l.Ran, l.Lost == 0 && l.P50Us < 3000 && l.P99Us < 20000) << " |\n";
  // These times are already in milliseconds, so the 1.2 s and 2.5 s of the target column appear as
  // 1200 and 2500. Both the median and the slowest must hold.
  const auto& rc = w.Reconnect;
  out << "| The cable pulled and plugged back: from the port's return to the first status "
         "request of `vestrel.exe` (median, slowest of "
      << rc.Returns << ") | " << Fixed(rc.MedianMs, 0) << " ms, " << Fixed(rc.SlowestMs, 0)
      << " ms | | median ≤ 1.2 s, slowest ≤ 2.5 s | "
      << Verdict(rc.Ran, rc.MedianMs <= 1200 && rc.SlowestMs <= 2500) << " |\n";
  // This row is judged against ClosedBeside, not against the Closed figures the first two rows
  // use, so it needs its own check that both sides ran.
  const bool waitRan = w.Waiting.Ran && w.ClosedBeside.Ran;
  out << "| `vestrel.exe` waiting for the adapter to come back: CPU of program + wine server | "
      << cell(w.Waiting) << " | " << cell(w.ClosedBeside) << " | CPU ≤ 1.2 × port closed | "
      << Verdict(waitRan, w.Waiting.CpuPercent <= 1.2 * w.ClosedBeside.CpuPercent) << " |\n";
  return out.str();
}

// PuTTY beside the window, and the Windows build's start-up under wine: a table of its own.
std::string PeerTable(const TResults& r) {
  const TPeerFigures& p = r.Peer;
  std::ostringstream out;
  out << "\nBeside the terminal an operator might open on the line instead (PuTTY, `-serial` on a "
         "pseudo-terminal), and the Windows build's start-up under wine, same run:\n\n";
  out << "| Measure | Figure | Yardstick | Target | Met |\n|---|---|---|---|---|\n";
  // Median first, then fastest, the order the row headings announce. A change here must be made in
  // those headings too.
  const auto startup = [](const TStartupFigures& f) {
    return Fixed(f.MedianMs, 1) + " ms, " + Fixed(f.MinMs, 1) + " ms";
  };
  // The floor under the divisor keeps an unmeasured zero from giving infinity or NaN.
  const auto ratio = [](double a, double b) { return a / std::max(b, 1e-9); };
  // "yes (0.57 ×)": the ratio against its limit.
  const auto judged = [](bool ran, double ratio, double limit) {
    // The ratio is shown only for a pair that ran. It is judged before rounding, so 1.004 against
    // a limit of 1.0 reads "**no** (1.00 ×)".
    return ran ? Verdict(true, ratio <= limit) + " (" + Fixed(ratio, 2) + " ×)"
               : std::string("not measured");
  };
  // One row stands in for both PuTTY comparisons. The wine start-up row further down has a skip
  // reason of its own and is still written.
  if (!p.Skipped.empty()) {
    out << "| PuTTY's rows | skipped: " << p.Skipped << " | | | not measured |\n";
  } else {
    // PuTTY paints after it is mapped, so a window painted before PuTTY is mapped is on screen
    // first by any account: the target is judged on the window's painted figure.
    const TStartupFigures* m = p.Mapped;
    const TStartupFigures* shown = p.Shown;
    // The two sides come from different arrays: the window's painted time from Shown, PuTTY's
    // mapped time from Mapped. Painted at 40 ms against mapped at 70 ms gives 0.57. The one-line
    // window is context and has no part in the verdict.
    const bool ran = shown[peerWindow].Ran && m[peerPutty].Ran;
    const double toPutty = ratio(shown[peerWindow].MedianMs, m[peerPutty].MedianMs);
    out << "| Start-up on one X server, taking turns with PuTTY: exec to the first window mapped "
           "as the server saw it, and to it painted as the window reports (median, fastest of "
        << m[peerWindow].Runs << ") | mapped " << startup(m[peerWindow]) << "; painted "
        << startup(shown[peerWindow]) << " | PuTTY mapped: " << startup(m[peerPutty])
        << "; one-line window mapped " << startup(m[peerText]) << ", painted "
        << startup(shown[peerText]) << " | painted ≤ PuTTY mapped | " << judged(ran, toPutty, 1.0)
        << " |\n";
    const auto withX = [](const TMappedFigures& f) {
      return Fixed(f.CpuPercent, 3) + " % + X " + Fixed(f.XCpuPercent, 3) +
             " % = " + Fixed(f.Total(), 3) + " %";
    };
    // Each side is taken with its own X server's share, so drawing work moved from a program into
    // the server still counts.
    const double run = ratio(p.Window.Total(), p.Putty.Total());
    out << "| CPU during a run, mapped, window + its X server (% of one core over "
        << Fixed(p.Seconds, 0) << " s) | " << withX(p.Window)
        << " | PuTTY with a 20-byte frame a second: " << withX(p.Putty)
        << " | ≤ 0.8 × PuTTY + its X server | " << judged(p.Window.Ran && p.Putty.Ran, run, 0.8)
        << " |\n";
  }
  const TWineStartupFigures& w = r.WineStartup;
  if (!w.Skipped.empty()) {
    out << "| `vestrel.exe` start-up under wine | skipped: " << w.Skipped
        << " | | | not measured |\n";
  } else {
    // Both programs are timed under wine, so wine's start-up cost is on both sides of the ratio. A
    // window at 330 ms against 300 ms for the one-line window gives 1.10 and meets the 1.2 limit.
    const double toText = ratio(w.Window.MedianMs, w.Text.MedianMs);
    out << "| `vestrel.exe` under wine, exec to the first window mapped (median, fastest of "
        << w.Window.Runs << ") | " << startup(w.Window)
        << " | one-line window cross-built the same way: " << startup(w.Text)
        << " | ≤ 1.2 × one-line window | " << judged(w.Window.Ran && w.Text.Ran, toText, 1.2)
        << " |\n";
  }
  return out.str();
}

}  // namespace

std::string MachineHeader(const TBenchConfig& c) {
  // LC_ALL=C keeps lscpu's labels in English. In a translated locale the sed pattern could match
  // nothing.
  std::string model =
      Command("LC_ALL=C lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p'");
  // Second source for the processor's name when lscpu is absent or prints no such label.
  // /proc/cpuinfo repeats the line for each processor, hence head -1.
  if (model.empty())
    model = Command("sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1");
  // Zeroed first, so that a failing uname leaves an empty release string rather than stray bytes.
  utsname u{};
  uname(&u);
  const std::time_t now = std::time(nullptr);
  char date[64];
  // The format writes "UTC" as plain text, so the time must come from gmtime; localtime would put
  // a wrong label on it.
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  // The single quotes keep a source path with spaces one argument to the shell.
  const std::string git = "git -C '" + c.SourceDir + "' ";
  // Empty when git is missing or the directory is no checkout, as the error text is discarded.
  // Only with a commit in hand is the tree's state asked for: any line from status --porcelain
  // marks it as changed. bench/RESULTS.md is left out of that question, so a new results page
  // alone does not count as a change.
  std::string commit = Command(git + "rev-parse --short HEAD 2>/dev/null");
  if (commit.empty())
    commit = "(not a git checkout)";
  else if (!Command(git +
                    "status --porcelain -- app link sim bench ':!bench/RESULTS.md' 2>/dev/null")
                .empty())
    commit += " with uncommitted changes under app/, link/, sim/ or bench/";

  std::ostringstream h;
  // Every line of the header ends in a newline, the last one too, and ResultsPage counts on that
  // when it adds one more to make a blank line.
  h << "- Machine: " << (model.empty() ? "unknown CPU" : model) << ", "
    << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs (nproc), Linux " << u.release << ", Qt "
    << qVersion() << ", QT_QPA_PLATFORM=offscreen\n"
    << "- Date: " << date << "\n"
    << "- Commit: " << commit << "\n"
    << "- Run: " << (c.Quick ? "BENCH_QUICK (short spans; not the figures of record)" : "full")
    << "\n";
  return h.str();
}

// Adds the rows in the order they appear on the page, then appends the two wine and PuTTY tables
// and the list of problems. Most rows work alike: the figure is formatted for reading, and the
// verdict is worked out from the raw values with the same limit the target column states in words.
// The two must be changed together.
std::string Report(const TBenchConfig& c, const TResults& r) {
  TTable t;
  const char* none = "—";

  const TCodecFigures& k = r.Codec;
  // Stays 0 when Boost's rate is 0, as it is before any measurement, instead of dividing by it.
  const double crcRatio = k.BoostBytesPerSec > 0 ? k.Crc16BytesPerSec / k.BoostBytesPerSec : 0;
  // The order of the cases matters: differing checksums fail the row before speed is looked at,
  // since a fast wrong answer is worth nothing. After that a ratio of 1.02 is "yes", 0.99 a "tie"
  // and 0.97 "**no**".
  t.Row("`Crc16` on 4 KiB buffers", Rate(k.Crc16BytesPerSec, "B/s"),
        "Boost `crc_xmodem_t`: " + Rate(k.BoostBytesPerSec, "B/s"),
        "at least Boost's (ratio ≥ 1.00)",
        // Both are the same byte-wise table walk, so the ratio sits at 1 give or take the noise
        // of the machine; within 2 % it is called a tie rather than a win or a loss.
        (!k.Ran             ? std::string("not measured")
         : !k.CrcAgrees     ? std::string("**no** (checksums differ)")
         : crcRatio >= 1.0  ? std::string("yes")
         : crcRatio >= 0.98 ? std::string("tie")
                            : std::string("**no**")) +
            " (ratio " + Fixed(crcRatio, 2) + ")");
  t.Row("`CheckFrame`, 20-byte status frame", Rate(k.CheckFrameStatusPerSec, "frames/s"), none,
        none, none);
  t.Row("`CheckFrame`, 6-byte reply", Rate(k.CheckFrameMinimalPerSec, "frames/s"), none, none,
        none);
  t.Row("Receiver: whole ticks over waiting status frames",
        Rate(k.ReceiverStatusPerSec, "frames/s"), none, none, none);

  const TLatencyFigures& l = r.Latency;
  const std::string samples = std::to_string(l.Samples);
  // The percentiles cover only the replies that were shown, so a lost one would not raise them.
  // That is why Lost must be 0 as well. The limit is in microseconds: 200 is the 0.2 ms of the
  // target.
  t.Row("Reply latency p50 (" + samples + " status replies)", Ms(l.P50Us), none, "< 0.2 ms",
        Verdict(l.Ran, l.Lost == 0 && l.P50Us < 200));
  t.Row("Reply latency p99", Ms(l.P99Us), none, "< 1 ms",
        Verdict(l.Ran, l.Lost == 0 && l.P99Us < 1000));
  t.Row("Reply latency max", Ms(l.MaxUs), none, none, none);

  const TProcessFigures& w = r.Window;
  const std::string span = Fixed(r.CpuSeconds, 0) + " s";
  // Two limits at once, one absolute and one relative to the seven-label window. With that window
  // at 0.08 % the second limit is 0.13 %, so 0.12 % passes, while 0.15 % fails although it is
  // below 0.2 %.
  const bool cpuMet = w.CpuPercent < 0.2 && w.CpuPercent <= r.Reference.CpuPercent + 0.05;
  t.Row("CPU while connected, polled once a second, run in progress (% of one core over " + span +
            ")",
        Fixed(w.CpuPercent, 3) + " %",
        "seven labels once a second: " + Fixed(r.Reference.CpuPercent, 3) +
            " %; bare window: " + Fixed(r.Bare.CpuPercent, 3) + " %",
        "< 0.2 % and ≤ seven labels + 0.05",
        Verdict(w.Ran, cpuMet) + " (" + Fixed(w.CpuPercent - r.Reference.CpuPercent, 3) +
            " points above)");
  t.Row("Wake-ups a second, same span", Fixed(w.WakeupsPerSec, 1),
        "seven labels: " + Fixed(r.Reference.WakeupsPerSec, 1) +
            "; bare: " + Fixed(r.Bare.WakeupsPerSec, 1),
        none, none);

  // On an X server the screen's own cost shows: the program's CPU with its X server's added,
  // against the least a window showing a changing count can do, in the same span.
  const TMappedFigures* m = r.Mapped;
  const auto withX = [](const TMappedFigures& f) {
    return Fixed(f.CpuPercent, 3) + " % + X " + Fixed(f.XCpuPercent, 3) +
           " % = " + Fixed(f.Total(), 3) + " %";
  };
  // The ratio means something only when both the run and its one-label yardstick were measured.
  const bool mappedRan = m[mappedRun].Ran && m[mappedOneLabel].Ran;
  // Floored because it divides both the run's ratio and the connected one further down.
  const double oneLabel = std::max(m[mappedOneLabel].Total(), 1e-9);
  const std::string yardstick = "one label changed once a second: " + withX(m[mappedOneLabel]);
  // For example 0.150 % over 0.125 % is 1.20, which meets the 1.25 limit.
  const double runRatio = m[mappedRun].Total() / oneLabel;
  t.Row("CPU during a run, mapped on an X server, window + its X server (% of one core over " +
            Fixed(r.MappedSeconds, 0) + " s)",
        withX(m[mappedRun]), yardstick, "≤ 1.25 × one label",
        mappedRan ? Verdict(true, runRatio <= 1.25) + " (" + Fixed(runRatio, 2) + " ×)"
                  : "not measured");
  // The limit is a fixed number, so only the window's own measurement has to have run. The focus
  // state is printed beside the count for the reader and is not judged.
  t.Row("Wake-ups a second during a run, mapped, same span",
        Fixed(m[mappedRun].WakeupsPerSec, 1) + " (focus: " + m[mappedRun].Focus + ")",
        "one label: " + Fixed(m[mappedOneLabel].WakeupsPerSec, 1), "≤ 3.5",
        Verdict(m[mappedRun].Ran, m[mappedRun].WakeupsPerSec <= 3.5));
  // Held to a tighter limit than the run: with nothing changing on screen, the window may cost no
  // more than the one label that does change.
  const double connectedRatio = m[mappedConnected].Total() / oneLabel;
  t.Row("CPU connected, status unchanging, mapped, window + its X server; wake-ups a second",
        withX(m[mappedConnected]) + "; " + Fixed(m[mappedConnected].WakeupsPerSec, 1) +
            " (focus: " + m[mappedConnected].Focus + ")",
        yardstick + "; " + Fixed(m[mappedOneLabel].WakeupsPerSec, 1), "≤ one label",
        m[mappedConnected].Ran && mappedRan
            ? Verdict(true, connectedRatio <= 1.0) + " (" + Fixed(connectedRatio, 2) + " ×)"
            : "not measured");

  const TBurstFigures& b = r.Burst;
  // The slowest burst is judged, not the median. MeasureBurst leaves a burst that never settled
  // out of the times and clears AllTaken instead, so MaxMs alone would hide it.
  t.Row("Burst of 1,000 minimal replies to the last handled (median, max of " +
            std::to_string(b.Runs) + ")",
        Fixed(b.MedianMs, 1) + " ms, " + Fixed(b.MaxMs, 1) + " ms", none, "< 100 ms",
        Verdict(b.Ran, b.AllTaken && b.MaxMs < 100));

  const TStreamFigures& s = r.Stream;
  // Two per cent below the line's rate is allowed: at 1,920 replies a second the bound is 1,881.6.
  // Caught comes first because MeasureStream cannot know the count handled without the closing
  // reply, and reports a rate of 0.
  const bool streamKept = s.Caught && s.HandledPerSec >= 0.98 * s.LinePerSec;
  const std::string streamName =
      "Full-line-rate stream (`--wire-speed`, " + Fixed(s.Seconds, 0) + " s of 6-byte replies)";
  t.Row(streamName + ": replies handled",
        s.Caught ? Rate(s.HandledPerSec, "replies/s") : std::string("not caught up"),
        "line rate: " + Rate(s.LinePerSec, "replies/s"), "the line's rate",
        Verdict(s.Ran, streamKept));
  // The first and last tenths let the reader see growth, but the verdict uses the largest backlog
  // of the whole span. 120 bytes are 20 replies of 6 bytes. A stream that was not kept up with
  // fails here too, however small its samples were.
  t.Row("… bytes waiting in the window's port, first → last tenth (most)",
        std::to_string(s.BacklogFirstMax) + " → " + std::to_string(s.BacklogLastMax) + " B (max " +
            std::to_string(s.BacklogMax) + " B)",
        none, "no growth (at most 120 B, 20 replies)",
        Verdict(s.Ran, streamKept && s.BacklogMax <= 120));
  // The yardstick is arithmetic: MeasureStream keeps 40 requests ahead, and 40 replies at 1,920 a
  // second take 20.8 ms. A tail near that is the line emptying, not the window lagging.
  t.Row("… from the last request to every reply handled", Fixed(s.TailMs, 0) + " ms",
        "40 replies kept ahead: 21 ms of line", none, none);

  // The yardstick is a plain Qt window with the operator window's thirty controls, showing the
  // same first frame, measured in the same run: what Qt itself takes to show this window. The
  // one-line window and the window with no text, which never loads a font, stay in the table
  // for context: no window with thirty controls could be held to either.
  const char* displayName[2] = {"offscreen", "mapped on an X server (Xvfb)"};
  // Three states: unset means the frames were never compared, so that is tested before the value
  // is read.
  const std::string sameFrame = !r.SameFirstFrame   ? "first frames not compared"
                                : *r.SameFirstFrame ? "the same first frame"
                                                    : "**a different first frame**";
  for (int d : {dispOffscreen, dispXvfb}) {
    const TStartupFigures* st = r.Startup[d];
    // A dash replaces a program that did not run, so that zeros do not pass for a very fast start.
    const auto figure = [&](int p) {
      return st[p].Ran ? Fixed(st[p].MedianMs, 1) + " ms, " + Fixed(st[p].MinMs, 1) + " ms"
                       : std::string(none);
    };
    // The verdict compares with this limit, and the ratio is for the reader only. Thirty controls
    // at 50.0 ms set the limit at 55.0 ms, so a window at 54.0 ms reads "yes (1.08 ×, limit 55.0
    // ms)".
    const double limit = st[progControls].MedianMs * 1.1;
    const double ratio = st[progWindow].MedianMs / std::max(st[progControls].MedianMs, 1e-9);
    // Only the two programs being compared must have run. The one-line and no-text windows are
    // context and may be missing.
    const bool ran = st[progWindow].Ran && st[progControls].Ran;
    t.Row("Start-up, exec to window shown, " + std::string(displayName[d]) +
              " (median, fastest of " + std::to_string(st[progWindow].Runs) + ")",
          figure(progWindow),
          "plain Qt window with the same thirty controls (" + sameFrame + "): " +
              figure(progControls) + "; for context, one line of text: " + figure(progText) +
              ", no text: " + figure(progBare),
          "≤ 1.1 × thirty controls",
          ran ? Verdict(true, st[progWindow].MedianMs <= limit) + " (" + Fixed(ratio, 2) +
                    " ×, limit " + Fixed(limit, 1) + " ms)"
              : "not measured");
  }
  // Judged against the window with one line of text, not the one with none, which is given for
  // information. At 41.2 MB against 38.0 MB the cell reads "yes (+3.2 MB)".
  t.Row("Resident memory after " + Fixed(c.RssAfterSeconds, 0) + " s connected",
        Fixed(w.RssMb, 1) + " MB",
        "bare Qt window with one line of text: " + Fixed(r.Text.RssMb, 1) +
            " MB; with no text (information): " + Fixed(r.Bare.RssMb, 1) +
            " MB; seven labels: " + Fixed(r.Reference.RssMb, 1) + " MB",
        "≤ bare + 5 MB",
        w.Ran && r.Text.Ran ? Verdict(true, w.RssMb <= r.Text.RssMb + 5) + " (+" +
                                  Fixed(w.RssMb - r.Text.RssMb, 1) + " MB)"
                            : "not measured");

  // The same listing on both systems, each against its own target, which 99 listings in 100
  // must meet: the slowest of 300 listings timed one by one is the machine's worst moment in
  // the span (a listing held up once by another process), shown but not judged.
  const auto listing = [&](const TPortsFigures& p, const std::string& where, const char* devices,
                           const char* found, double targetMs) {
    // The limit is strict, and the printed target comes from the same number, so the two cannot
    // drift apart. The target is shown without decimals and should therefore be a whole number of
    // milliseconds.
    t.Row("Listing the ports" + where + ", " + std::to_string(p.Devices) + " " + devices +
              " (median, p99, slowest of " + std::to_string(p.Runs) + ")",
          Fixed(p.MedianMs, 3) + " ms, " + Fixed(p.P99Ms, 3) + " ms, " + Fixed(p.SlowestMs, 3) +
              " ms",
          std::to_string(p.Found) + found, "p99 < " + Fixed(targetMs, 0) + " ms",
          Verdict(p.Ran, p.P99Ms < targetMs));
  };
  listing(r.Ports, "", "tty devices", " ports found", 5);
  // The extra words start with a space because they are joined straight onto the heading and the
  // count.
  listing(r.WinPorts, " under wine", "Windows ports", " described", 20);
  const TCliFigures& k2 = r.Cli;
  // The time counts only if every status call was answered, as a call that fails early could look
  // fast.
  t.Row("`vestrel-cli status` against the simulator, exec to exit (median, fastest, slowest of " +
            std::to_string(k2.Runs) + ")",
        Fixed(k2.StatusMedianMs, 1) + " ms, " + Fixed(k2.StatusMinMs, 1) + " ms, " +
            Fixed(k2.StatusMaxMs, 1) + " ms",
        "`vestrel-cli --version` (no port): " + Fixed(k2.VersionMedianMs, 1) + " ms",
        "≤ 3 ms median", Verdict(k2.Ran, k2.AllAnswered && k2.StatusMedianMs <= 3));
  // The yardstick column is a sum, not a measurement: a status median of 2.1 ms and an addition of
  // 1.4 ms give "about 3.5 ms".
  t.Row(
      "`vestrel-cli --port auto status`: what finding the one USB adapter adds (median of a "
      "run that stops after the discovery, over `--version`'s)",
      "+" + Fixed(k2.AutoExtraMs(), 1) + " ms",
      "so about " + Fixed(k2.StatusMedianMs + k2.AutoExtraMs(), 1) + " ms for a status",
      "within 5 ms of `status`", Verdict(k2.Ran, k2.AutoExtraMs() < 5));

  // This measurement has its own flag, apart from k2.Ran, so it can be missing while the other
  // command-line rows are judged. Every calibration must have finished, and the slowest one
  // decides.
  t.Row(
      "`vestrel-cli calibrate --finish-after-pulses`, a third of the replies lost: from the "
      "count reached to the finish taken (median, slowest of " +
          std::to_string(k2.LatenessRuns) + ")",
      Fixed(k2.LatenessMedianMs, 0) + " ms, " + Fixed(k2.LatenessSlowestMs, 0) + " ms", none,
      "slowest ≤ 1 s",
      Verdict(k2.LatenessRan, k2.LatenessAllFinished && k2.LatenessSlowestMs <= 1000));

  const TReconnectFigures& rc = r.Reconnect;
  // Returns must equal Cycles, because the times cover only the returns that happened and a cable
  // never noticed again would leave no trace in them.
  t.Row(
      "The cable pulled and plugged back during a run: from the port's return to the first "
      "status request (median, slowest of " +
          std::to_string(rc.Returns) + ")",
      Fixed(rc.MedianMs, 0) + " ms, " + Fixed(rc.SlowestMs, 0) + " ms", none,
      "median ≤ 1.2 s, slowest ≤ 2.5 s",
      Verdict(rc.Ran, rc.Returns == rc.Cycles && rc.MedianMs <= 1200 && rc.SlowestMs <= 2500));
  // The box count must match exactly: fewer means a pull went unreported, more means one was
  // reported twice or something else raised a box. Memory is compared between the first and last
  // cycle, so a leak on each cycle adds up to something visible.
  t.Row("… after " + std::to_string(rc.Cycles) +
            " cycles: connected, the run kept at the "
            "simulator's count, boxes, resident memory after the first and the last",
        std::string(rc.EndedConnected ? "connected" : "**not connected**") + ", " +
            (rc.RunIntact ? "run kept" : "**run not kept**") + " (" + rc.Labels + "), " +
            std::to_string(rc.Boxes) + " boxes, " + Fixed(rc.RssFirstMb, 1) + " → " +
            Fixed(rc.RssLastMb, 1) + " MB",
        none, "connected, run kept, one box a pull, ≤ first + 1 MB",
        Verdict(rc.Ran, rc.EndedConnected && rc.RunIntact && rc.Boxes == rc.Cycles &&
                            rc.RssLastMb <= rc.RssFirstMb + 1));
  // The allowance is added, not multiplied, since a closed port costs next to nothing and a ratio
  // of two tiny figures would swing widely. Closed at 0.010 % allows 0.030 %.
  t.Row("CPU waiting for the adapter to come back (% of one core over " + Fixed(rc.CpuSeconds, 0) +
            " s); wake-ups a second",
        Fixed(rc.WaitingCpu, 3) + " %; " + Fixed(rc.WaitingWakeups, 1),
        "the same window, its port closed: " + Fixed(rc.ClosedCpu, 3) + " %; " +
            Fixed(rc.ClosedWakeups, 1),
        "≤ port closed + 0.02 points",
        Verdict(rc.CpuRan, rc.WaitingCpu <= rc.ClosedCpu + 0.02) + " (" +
            Fixed(rc.WaitingCpu - rc.ClosedCpu, 3) + " points)");

  const TRecordsFigures& j = r.Records;
  // Judges the difference between keeping a record and `--no-record`, so the start and end of the
  // process itself do not count against the record.
  t.Row("What keeping its record adds to `vestrel-cli force`, exec to exit (median of " +
            std::to_string(j.ForceRuns) + ", over `--no-record`'s)",
        "+" + Fixed(j.KeepingMs(), 2) + " ms",
        "`--no-record`: " + Fixed(j.ForceNoneMedianMs, 1) + " ms", "≤ 3 ms",
        Verdict(j.ForceRan, j.KeepingMs() <= 3));
  t.Row("`vestrel-cli records --json` over " + std::to_string(j.Records) + " records (median of " +
            std::to_string(j.ReadRuns) + ")",
        Fixed(j.JsonMedianMs, 1) + " ms", "—", "≤ 300 ms",
        Verdict(j.ReadRan, j.JsonMedianMs <= 300));
  t.Row("`vestrel-cli records --vehicle X` over them (" + std::to_string(j.VehicleRecords) +
            " of that vehicle; median)",
        Fixed(j.VehicleMedianMs, 1) + " ms", "—", "≤ 20 ms",
        Verdict(j.ReadRan, j.VehicleMedianMs <= 20));
  // Guards the division when sqlite3 gave no time. SheetRan decides whether the comparison is
  // judged.
  const double sheetRatio = j.SqliteCsvMedianMs > 0 ? j.SheetMedianMs / j.SqliteCsvMedianMs : 0;
  t.Row("`vestrel-cli records --spreadsheet` over them (median)", Fixed(j.SheetMedianMs, 1) + " ms",
        "`sqlite3 -csv`, the same file and query: " + Fixed(j.SqliteCsvMedianMs, 1) + " ms",
        "≤ 1.3 × `sqlite3 -csv`",
        Verdict(j.SheetRan, sheetRatio <= 1.3) + " (" + Fixed(sheetRatio, 2) + " ×)");
  t.Row("`vestrel-cli records verify` over " + std::to_string(j.Records) +
            " chained records (median of " + std::to_string(j.ChainRuns) + ")",
        Fixed(j.VerifyMedianMs, 1) + " ms", "—", "≤ 1000 ms",
        Verdict(j.ChainRan, j.VerifyMedianMs <= 1000));
  // Shares ChainRan with the verify row above, not ReadRan, so the two rows are judged or left out
  // together.
  t.Row("`vestrel-cli records`, each calibration in its current state, over them with " +
            std::to_string(j.Corrections) + " corrections (median)",
        Fixed(j.CurrentMedianMs, 1) + " ms", "—", "≤ 400 ms",
        Verdict(j.ChainRan, j.CurrentMedianMs <= 400));

  // The two further tables bring their own leading blank line, which ends the Markdown table
  // before them. Without it their headings would be read as more rows.
  std::string text = t.Text() + WineTable(r.Wine) + PeerTable(r);
  // Holds what went wrong along the way, such as the lost replies MeasureLatency notes. The
  // section is left out when there is nothing to tell.
  if (!r.Problems.empty()) {
    text += "\nProblems while measuring:\n";
    for (const std::string& p : r.Problems) text += "- " + p + "\n";
  }
  return text;
}

namespace {

// Explains the offscreen start-up as steps, each the difference between two medians: no text, one
// line, thirty controls, the operator window. Medians of 30, 42, 55 and 58 ms read as 12.0 ms (40
// %), then 13.0 ms, then 3.0 ms.
std::string Breakdown(const TResults& r) {
  const TStartupFigures* st = r.Startup[dispOffscreen];
  // One missing start-up would turn a difference into a meaningless or negative cost, so the whole
  // paragraph is dropped instead.
  if (!st[progWindow].Ran || !st[progBare].Ran || !st[progText].Ran || !st[progControls].Ran ||
      !r.Bare.Ran)
    return {};
  std::ostringstream b;
  b << "\nWhere start-up and memory go (offscreen, medians of this run): a bare Qt window that "
       "draws no text never loads a font; one line of text costs "
    << Fixed(st[progText].MedianMs - st[progBare].MedianMs, 1) << " ms ("
    << Fixed(100.0 * (st[progText].MedianMs / std::max(st[progBare].MedianMs, 1e-9) - 1), 0)
    << " %) and " << Fixed(r.Text.RssMb - r.Bare.RssMb, 1)
    << " MB over it (fontconfig reading its configuration, FreeType, HarfBuzz and the font "
       "files), which every window with a caption pays. The operator window's thirty controls, "
       "in a plain Qt window of the same layout, cost "
    << Fixed(st[progControls].MedianMs - st[progText].MedianMs, 1)
    << " ms over the one-line window: laid out and painted (some fifty glyphs drawn in the bold "
       "face where the one-line window draws seven), the regular face a new line edit starts in "
       "beside the bold one, the picture of the group boxes' frames with the image plugins Qt "
       "loads to read it, and the code of Qt Widgets the combo box, line edits and group boxes "
       "bring in. The operator window costs "
    << Fixed(st[progWindow].MedianMs - st[progControls].MedianMs, 1)
    << " ms over that plain window, what the program adds to Qt's own cost, and "
    << Fixed(r.Window.RssMb - r.Text.RssMb, 1)
    << " MB of memory over the one-line window. The window icon is decoded and the value labels "
       "get their background after the first paint, and only installed font families are asked "
       "for, so no fallback search runs.\n";
  return b.str();
}

}  // namespace

std::string ResultsPage(const std::string& header, const std::string& table, const TResults& r) {
  // The added newline gives the blank line Markdown needs between the header's list and the table.
  // Breakdown opens with its own newline, or is empty and leaves the page ending after the tables.
  return "# Benchmarks\n\nWritten by `make bench` (`bench/`), one run. How each figure is taken, "
         "and what the serial poll's tick replaced: [METHOD.md](METHOD.md).\n\n" +
         header + "\n" + table + Breakdown(r);
}
