#include "SyncCommands.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>

#include "OutboxSend.h"
#include "Output.h"
#include "RecordUpload.h"
#include "ServerSchema.h"
#include "Settings.h"

namespace {

using nlohmann::ordered_json;

// Where the server is and whose workshop this station is, or why nothing can be sent.
struct TServerPlace {
  std::optional<TServerUrl> Url;
  std::string Workshop;
  std::string Why;  // no server named, a URL refused, settings that do not load
  bool Named = false;
};

TServerPlace FindServer(const TCliOptions& o) {
  TServerPlace place;
  // A device command has read them already; records sync and the like read them here.
  TSettingsLoad load;
  if (o.Settings)
    load.Settings = *o.Settings;
  else
    load = LoadSettings();
  std::string text = o.ServerUrl;
  if (!load.Ok()) {
    place.Why = "the settings could not be read: " + load.ErrorText();
    if (text.empty()) return place;
  } else {
    place.Workshop = load.Settings.Text("workshop.name");
    if (text.empty()) text = load.Settings.Text("server.url");
  }
  if (text.empty()) {
    place.Why = "no server is named: set [server] url in the settings, VESTREL_SERVER or --server";
    return place;
  }
  place.Named = true;
  try {
    TServerUrlOptions options;
    options.Program = Program;
    place.Url = ParseServerUrl(text, options);
    place.Why.clear();
  } catch (const EServerUrlError& e) {
    place.Why = std::string("the server's URL cannot be used: ") + e.what();
  }
  return place;
}

void SayPlainText(const TServerUrl& url) {
  if (url.PlainText) std::fprintf(stderr, "%s: %s\n", Program, PlainTextNotice(url).c_str());
}

int ExitFor(const TServerError& e) {
  switch (e.Fault) {
    case TServerFault::CannotReach:
    case TServerFault::TlsRefused:
      return ExitServerUnavailable;
    case TServerFault::Authentication:
    case TServerFault::Permission:
      return ExitServerRefused;
    default:
      return ExitServerUnavailable;
  }
}

std::string ReasonFor(const TServerError& e) {
  std::string word = FaultWord(e.Fault);
  for (char& c : word)
    if (c == ' ') c = '_';
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

void Line(TOutput& out, bool json, const ordered_json& fields) {
  if (json) {
    out.Text(fields.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + '\n');
    return;
  }
  std::string text;
  for (const auto& [key, value] : fields.items())
    text += key + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + '\n';
  out.Text(text);
}

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
}

// Each record the server would not take: on standard error, and with --json a line each.
void ReportProblems(const TCliOptions& o, TOutput& out, const std::vector<TSendProblem>& problems) {
  for (const TSendProblem& p : problems) {
    const std::string text =
        p.Problem == "digest-differs"
            ? "record " + std::to_string(p.Id) +
                  " was changed in the journal after it was sent: the server keeps the copy it "
                  "was sent (digest " +
                  p.ServerDigest + "), the journal now has digest " + p.Digest
            : "record " + std::to_string(p.Id) +
                  "'s identity is held on the server by a record this role may not read (the "
                  "same station identity in another workshop's journal)";
    std::fprintf(stderr, "%s: %s\n", Program, text.c_str());
    if (o.Json)
      Line(out, true,
           {{"record", p.Id},
            {"problem", p.Problem == "digest-differs" ? "changed-after-sent" : p.Problem},
            {"digest", p.Digest},
            {"server_digest",
             p.ServerDigest.empty() ? ordered_json(nullptr) : ordered_json(p.ServerDigest)}});
  }
}

}  // namespace

void SendAfterCommand(const TCliOptions& o, TOutput& out) {
  if (o.NoRecord || o.SendTimeoutS <= 0) return;
  const TServerPlace place = FindServer(o);
  if (!place.Url) return;  // no server, or a broken URL: `records sync` says why
  try {
    TJournal journal = CliJournal(o);
    TOutbox outbox(journal);
    if (outbox.WaitingCount() == 0) return;
    const TServerContact contact = outbox.Contact();
    if (contact.FailedAtMs &&
        NowUtcMs() - *contact.FailedAtMs < std::chrono::milliseconds(ServerRetryAfter).count())
      return;
    SayPlainText(*place.Url);
    TServerConnection connection(*place.Url);
    const TSendSummary s = SendAndWait(connection, journal, place.Workshop,
                                       TServerClock::now() + Millis(o.SendTimeoutS));
    ReportProblems(o, out, s.Problems);
    if (s.Error && !o.Quiet)
      std::fprintf(stderr, "%s: the records were not sent (%lld waiting): %s\n", Program,
                   static_cast<long long>(s.Waiting), s.Error.Message.c_str());
  } catch (const std::exception& e) {
    if (!o.Quiet) std::fprintf(stderr, "%s: the records were not sent: %s\n", Program, e.what());
  }
}

int SyncRecords(const TCliOptions& o, TOutput& out) {
  const TServerPlace place = FindServer(o);
  if (!place.Url) return ReportFailure(out, ExitServerSettings, place.Why, "settings");
  SayPlainText(*place.Url);
  TJournal journal = CliJournal(o);
  TServerConnection connection(*place.Url);
  const TSendSummary s = SendAndWait(connection, journal, place.Workshop);
  ReportProblems(o, out, s.Problems);
  if (s.Error) {
    const std::string text = "could not send the records to " + place.Url->Where() + " (" +
                             std::to_string(s.Waiting) + " waiting): " + s.Error.Message;
    if (s.Error.Fault == TServerFault::Other && s.Added + s.AlreadyThere == 0 &&
        connection.State() != TServerState::Failed)
      return ReportFailure(out, ExitJournal, text, "journal");
    return ReportFailure(out, ExitFor(s.Error), text, ReasonFor(s.Error));
  }
  const TVerifySummary v = VerifySentAndWait(connection, journal);
  if (v.Error)
    return ReportFailure(out, ExitFor(v.Error),
                         "the records sent could not be checked: " + v.Error.Message,
                         ReasonFor(v.Error));
  for (const TSentMismatch& m : v.Mismatches) {
    const std::string text =
        m.JournalDigest.empty()
            ? "record " + std::to_string(m.Id) + " was sent and is no longer in the journal"
        : m.ServerDigest.empty()
            ? "record " + std::to_string(m.Id) +
                  " was changed in the journal after it was sent, and the server no longer "
                  "holds it"
            : "record " + std::to_string(m.Id) +
                  " was changed in the journal after it was sent: the server holds digest " +
                  m.ServerDigest + ", the journal now " + m.JournalDigest;
    std::fprintf(stderr, "%s: %s\n", Program, text.c_str());
    if (o.Json)
      Line(out, true,
           {{"record", m.Id},
            {"problem", "changed-after-sent"},
            {"digest",
             m.JournalDigest.empty() ? ordered_json(nullptr) : ordered_json(m.JournalDigest)},
            {"server_digest",
             m.ServerDigest.empty() ? ordered_json(nullptr) : ordered_json(m.ServerDigest)}});
  }
  // The lost copies go again now.
  TSendSummary again;
  if (v.Resent > 0) again = SendAndWait(connection, journal, place.Workshop);
  TOutbox outbox(journal);
  int64_t waiting = 0;
  std::vector<TSendProblem> held;
  try {
    waiting = outbox.WaitingCount();
    held = outbox.Problems();
  } catch (const EJournalError& e) {
    return ReportFailure(out, ExitJournal, e.what(), "journal");
  }
  Line(out, o.Json,
       {{"result", "synced"},
        {"server", place.Url->Where()},
        {"station", outbox.Station()},
        {"sent", s.Added + again.Added},
        {"already_there", s.AlreadyThere + again.AlreadyThere},
        {"checked", v.Checked},
        {"changed_after_sent", static_cast<int64_t>(v.Mismatches.size() + held.size())},
        {"waiting", waiting}});
  if (!v.Mismatches.empty() || !held.empty()) return ExitChangedAfterSent;
  return waiting == 0 ? static_cast<int>(ExitOk) : static_cast<int>(ExitServerUnavailable);
}

int InitServer(const TCliOptions& o, TOutput& out) {
  const TServerPlace place = FindServer(o);
  if (!place.Url) return ReportFailure(out, ExitServerSettings, place.Why, "settings");
  SayPlainText(*place.Url);
  TServerConnection connection(*place.Url);
  try {
    const TServerInitResult r = ServerInit(connection);
    Line(out, o.Json,
         {{"result", r.Before == r.After ? "unchanged" : "initialised"},
          {"server", place.Url->Where()},
          {"schema_before", r.Before},
          {"schema", r.After}});
  } catch (const EServerError& e) {
    return ReportFailure(out, ExitFor(e.Error),
                         "server init on " + place.Url->Where() + ": " + e.Error.Message,
                         ReasonFor(e.Error));
  }
  return ExitOk;
}

int ServerCommandMissing(const TCliOptions&, TOutput& out) {
  return UsageError("server needs a command: server init", &out);
}

namespace {

// A server row's text as the member it goes into.
struct TFromText {
  TCalibrationRecord& R;
  const std::string& V;
  void operator()(std::monostate) const {}
  void operator()(int64_t TCalibrationRecord::*m) const { R.*m = std::stoll(V); }
  void operator()(int TCalibrationRecord::*m) const { R.*m = std::stoi(V); }
  void operator()(std::string TCalibrationRecord::*m) const { R.*m = V; }
  void operator()(std::optional<int> TCalibrationRecord::*m) const { R.*m = std::stoi(V); }
  void operator()(std::optional<int64_t> TCalibrationRecord::*m) const { R.*m = std::stoll(V); }
  void operator()(std::optional<double> TCalibrationRecord::*m) const { R.*m = std::stod(V); }
  void operator()(TRequestKind TCalibrationRecord::*m) const {
    R.*m = RequestFromWord(V).value_or(TRequestKind::Start);
  }
  void operator()(TOutcome TCalibrationRecord::*m) const {
    R.*m = OutcomeFromWord(V).value_or(TOutcome::NoAnswer);
  }
};

}  // namespace

int ListServerRecords(const TCliOptions& o, TOutput& out) {
  const TServerPlace place = FindServer(o);
  if (!place.Url) return ReportFailure(out, ExitServerSettings, place.Why, "settings");
  SayPlainText(*place.Url);
  TServerConnection connection(*place.Url);
  // A server set up by an older Vestrel lacks the fields added since: they read as unknown.
  const TServerResult held =
      QueryAndWait(connection,
                   "SELECT column_name::text FROM information_schema.columns"
                   " WHERE table_schema = 'vestrel' AND table_name = 'calibration_record'",
                   {});
  if (!held.Ok())
    return ReportFailure(
        out, ExitFor(held.Error()),
        "could not read the records on " + place.Url->Where() + ": " + held.Error().Message,
        ReasonFor(held.Error()));
  std::set<std::string> onServer;
  for (int row = 0; row < held.Rows(); ++row)
    if (const auto name = held.Value(row, 0)) onServer.insert(*name);
  std::vector<const TRecordField*> fields;
  std::string sql = "SELECT station::text";
  for (const TRecordField& f : RecordFieldTable())
    if (f.Column != nullptr) {
      fields.push_back(&f);
      const std::string column = ServerColumnOf(f.Column);
      sql += ", " + (onServer.count(column) != 0 ? column : "NULL");
    }
  sql += " FROM vestrel.calibration_record";
  std::vector<std::optional<std::string>> params;
  std::vector<std::string> where;
  const auto add = [&](const std::string& condition, std::string value) {
    params.emplace_back(std::move(value));
    where.push_back(condition + " $" + std::to_string(params.size()));
  };
  TRecordFilter filter = o.Filter;
  if (filter.Vehicle.empty()) filter.Vehicle = o.Vehicle;
  if (filter.SinceUtcMs) add("time_utc_ms >=", std::to_string(*filter.SinceUtcMs));
  if (filter.UntilUtcMs) add("time_utc_ms <", std::to_string(*filter.UntilUtcMs));
  if (!filter.Port.empty()) add("port =", filter.Port);
  if (!filter.Vehicle.empty()) add("vehicle =", filter.Vehicle);
  const auto colon = filter.Adapter.find(':');
  if (colon != std::string::npos && filter.Adapter.find(':', colon + 1) == std::string::npos) {
    add("usb_vendor =", filter.Adapter.substr(0, colon));
    add("usb_product =", filter.Adapter.substr(colon + 1));
  } else if (!filter.Adapter.empty()) {
    add("usb_serial =", filter.Adapter);
  }
  for (size_t i = 0; i < where.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + where[i];
  sql += " ORDER BY time_utc_ms DESC, station, id DESC";
  const TServerResult r = QueryAndWait(connection, sql, params);
  if (!r.Ok())
    return ReportFailure(
        out, ExitFor(r.Error()),
        "could not read the records on " + place.Url->Where() + ": " + r.Error().Message,
        ReasonFor(r.Error()));
  if (o.Csv) {
    std::ostringstream head;
    WriteCsvHeader(head);
    std::string text = head.str();
    const size_t bom = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    text.insert(bom, "station_id,");
    out.Text(text);
  }
  for (int row = 0; row < r.Rows() && out.WriteError() == 0; ++row) {
    TCalibrationRecord record;
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::optional<std::string> v = r.Value(row, static_cast<int>(i) + 1);
      if (!v) continue;
      try {
        std::visit(TFromText{record, *v}, fields[i]->Member);
      } catch (const std::exception&) {
        // A number the server holds that this program cannot read is shown as unknown.
      }
    }
    const std::string station = r.Value(row, 0).value_or("");
    if (o.Csv) {
      std::ostringstream line;
      WriteCsvRow(line, record);
      out.Text(station + "," + line.str());
    } else if (o.Json) {
      ordered_json j = ordered_json::parse(JsonLine(record));
      // The journal's identity under a key of its own: `station` is the record's own field, the
      // station's name as its settings gave it.
      ordered_json withStation = {{"station_id", station}};
      for (const auto& [key, value] : j.items()) withStation[key] = value;
      out.Text(withStation.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + '\n');
    } else {
      out.Text("station_id: " + station + "  " + PlainLine(record) + '\n');
    }
  }
  return ExitOk;
}
