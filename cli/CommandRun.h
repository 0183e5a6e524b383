// vestrel-cli's commands. Each is one row of CommandTable(): its help line and its arguments
// beside what runs it, so that the command line, the help (and with it the man page) and the
// bash completion all follow from the table. Adding a command is adding a row and what it runs:
// a method of TCommandRun for one that talks to the device, a function of the options and the
// output for one that opens no port. TCommandRun is one class over several files, each opening
// with what it holds: CommandRun.cpp running a command and its records, DeviceCommands.cpp the
// device commands, their failures and the wait for a lost link, CommandCalibrate.cpp calibrate;
// CommandRun_p.h is what they share. The rows are CommandTable.cpp, the journal's commands
// JournalCommands.*.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "CommPort.h"
#include "Journal.h"
#include "LineTrace.h"
#include "PortList.h"
#include "PseudoTerminal.h"
#include "Results.h"
#include "Session.h"
#include "Settings.h"
#include "Verdict.h"

namespace CLI {
class App;
}

// Documented in the help (and so in the man page); scripts depend on them.
enum TExit : int {
  ExitOk = 0,
  ExitRefused = 1,
  ExitNoAnswer = 2,
  ExitPort = 3,
  ExitNotRecorded = 4,    // --require-record: a request done, its calibration record not kept
  ExitOutsideLimits = 5,  // done, but the figure is outside the workshop's limits
  ExitUsage = 64,
  ExitData = 65,      // records verify: the chain of records breaks; an amendment changes nothing
  ExitJournal = 66,   // records: the journal could not be read, or has no such record
  ExitOutput = 74,    // the result could not be written to standard output
  ExitSettings = 78,  // the settings file does not parse, or a key is of the wrong type
  // A command that a signal (Ctrl-C, SIGTERM, SIGHUP) ended, once it has done what it must
  // (a run cancelled, an answer awaited), ends by that signal, as a shell sees it: 130, 143 and
  // 129 on Windows, where there are no signals.
};

inline constexpr const char* Program = "vestrel-cli";
inline constexpr double DefaultTimeoutS = 2;
inline constexpr double DefaultReconnectS = 10;

struct TCliOptions {
  std::string PortName;  // as given: a name, a path or "auto"
  double TimeoutS = DefaultTimeoutS;
  bool Json = false;
  bool Quiet = false;
  bool Progress = false;
  bool Trace = false;  // every frame on standard error
  uint64_t Count = 0;  // watch: 0 is until interrupted
  uint32_t Pulses = 0;
  uint32_t Metres = 0;
  std::optional<uint32_t> FinishAfterPulses;
  std::optional<double> FinishAfterSeconds;
  double ReconnectS = DefaultReconnectS;  // watch and calibrate: how long a lost link may take

  // The journal, and what every record this run adds names.
  std::string RecordsPath;  // --records; empty: the default file
  bool NoRecord = false;
  bool RequireRecord = false;  // a request whose record could not be kept is a failure
  std::string Vehicle, Operator, Note;
  // The workshop's settings, read before a command that talks to the device (LoadCliSettings).
  std::optional<TSettings> Settings;

  // The workshop's limits: the profile named (empty: station.profile's, else [limits]), and the
  // limits in force, which every accepted finish and forced figure is judged by.
  std::string Profile;
  TLimits Limits;

  // records and its commands: the filters, the form, the record named and its amendment.
  TRecordFilter Filter;
  bool Csv = false;
  bool Spreadsheet = false;  // --spreadsheet: CSV as a Brazilian spreadsheet opens it
  bool History = false;      // every record as written, not each calibration's current state
  int64_t RecordId = 0;
  std::string OutFile;
  TAmendment Amendment;

  // The workshop's server: --server or VESTREL_SERVER over the settings' server.url, how long
  // a command may spend sending after its result, records read from the server.
  std::string ServerUrl;
  double SendTimeoutS = 2;
  bool FromServer = false;
};

class TCommandRun;

struct TCommand {
  const char* Name;
  const char* Help;
  // A command that talks to the device runs on the port opened for it; one that opens no port
  // (the port list, the journal's commands) is a function of the options and the output alone.
  // Each row sets one of the two.
  int (TCommandRun::*Run)() = nullptr;
  int (*RunWithoutPort)(const TCliOptions& options, TOutput& out) = nullptr;
  // The command's own arguments and options, declared on its subcommand; null when it has none.
  void (*Declare)(CLI::App& command, TCliOptions& options) = nullptr;
  // Why it cannot run as given, checked before the port is looked for (empty when it can); null
  // when it always can.
  std::string (*Unready)(const TCliOptions& options) = nullptr;
  // Commands that follow this one's name ("records certificate"); it runs itself without one.
  std::span<const TCommand> Subcommands = {};
};

// Every command, in the order the help lists them.
std::span<const TCommand> CommandTable();

// Runs one command as the parsed options ask, from finding its port to its exit status.
int RunCommand(const TCommand& command, TCliOptions& options, TOutput& out);

// Says on standard error why the command line was refused, and with --json in a record too.
int UsageError(const std::string& what, TOutput* out = nullptr);

// Says why the program ends, on standard error and, with --json, in a record whose reason is
// the given one, or else the one the exit code tells. Returns code.
int ReportFailure(TOutput& out, int code, const std::string& message,
                  const std::string& reason = {});

// Reads the settings files into options.Settings, each warning said on standard error. A file
// that does not parse, or a key of the wrong type, is reported (file, line, key) and its exit
// code returned, ExitSettings; ExitOk when the settings are in force. `then` ends the message:
// what the program does not do for it ("nothing was sent").
int LoadCliSettings(TCliOptions& options, TOutput& out, const std::string& then);

// The journal this run writes and reads: --records, VESTREL_RECORDS or the default file. Touches
// no file: it is opened when the first record is written or read.
TJournal CliJournal(const TCliOptions& options);

// ports: the machine's serial ports, a record each.
int ListSerialPorts(const TCliOptions& options, TOutput& out);

class TCommandRun {
 public:
  TCommandRun(const TCliOptions& options, TOutput& out);

  void Open();

  // Says why the program ends, on standard error and, with --json, in a record whose reason is
  // the given one, or else the one the exit code and the last answer tell.
  int ReportFailure(int code, const std::string& message, const std::string& reason = {});
  // The port failed for good: what it was, and what is left on the device.
  int PortFailed(const ECommError& e);
  // What the device took, for a result that could not be written; empty when nothing.
  const std::string& Taken() const { return TakenText; }
  // The command's exit status code, unless --require-record makes a success whose record could
  // not be kept a failure of its own, said and with --json a record.
  int RecordRequired(int code);

  int Status();
  int Watch();
  int Force();
  int Start();
  int Cancel();
  int Finish();
  int Calibrate();

  // A request that was sent when the port went: its record says the device is gone.
  void PortLost();

 private:
  // A request that leaves a record: sent, its outcome set on the record, which waits in
  // Pending until Keep() writes it, when what follows the answer (the figure after) is known.
  TAnswer Request(TCalibrationRecord record, std::span<const uint8_t> payload);
  TCalibrationRecord NewRecord(TRequestKind kind);
  TCalibrationRecord StartRecord();
  bool Recording() const { return !Options.NoRecord; }
  void Keep();
  std::optional<int> FigureNow(int attempts);

  // Asked up to attempts times, one after the other unanswered; a device that has never said
  // anything is asked once. A poll gives up at the first interrupt, a wait that settles an
  // outcome only at the second.
  std::optional<TSensorStatus> AskStatus(int attempts, bool poll = false);
  // A poll of watch or calibrate, which rides out a loss of the link of up to --reconnect.
  std::optional<TSensorStatus> PollStatus();
  bool Reconnect(const ECommError& lost);
  std::optional<std::string> NameNow();
  const std::optional<TPortInfo>& Listed();
  int Finished(TFinished f);
  // before: the device's status just before the request, where it was asked and answered.
  int Settled(TAnswer a, const std::string& what, TRequestKind kind,
              const std::optional<TSensorStatus>& before = std::nullopt);
  int Refused(const std::string& what, TRequestKind kind,
              const std::optional<TSensorStatus>& before);
  std::string NoAnswerText(const std::string& what) const;
  int NoAnswer(const std::string& what);
  int GiveUp(const std::string& why);
  int NeverAnswered();
  int CancelRun(int code, const std::string& why);
  // last: the run as last seen before the finish.
  int EndRun(TFinished f, TCalibrationRecord finish, std::optional<TSensorStatus> last);
  // The request just accepted, judged with the figure it left: the verdict goes into its pending
  // record and the result, a failed check is said; the exit status, ExitOutsideLimits on a fail.
  int Judged(TFinished& f);

  const TCliOptions& Options;
  TOutput& Out;
  TCommPort Port;
  std::optional<TLineTrace> LineTrace;  // with --trace; before the session that writes to it
  TDeviceSession Session;
  TJournal Journal;  // written only when Recording()
  std::optional<TCalibrationRecord> Pending;
  // The last request sent as its record would have it, recorded or not: what is judged.
  std::optional<TCalibrationRecord> LastSent;
  // The port in the machine's list, looked up once: for the records and to know the adapter
  // again should it come back under another name.
  std::optional<std::optional<TPortInfo>> ListedPort;
  bool RunMayBeGoing = false;  // a start went out, and no finish or cancel has settled it
  bool WaitedForLink = false;  // the port failed after a wait for it to come back
  bool RecordLost = false;     // a record of this run could not be kept
  // Where the port opened reaches a pseudo-terminal (PseudoTerminalMark): the lost port is then
  // waited for only as a link made anew, and not at all when named by the terminal's number.
  std::optional<std::string> TerminalMark;
  bool TerminalNotWaitedFor = false;
  std::string TakenText;
};
