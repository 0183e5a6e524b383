// The journal commands (records, records certificate, records amend): reading the journal back
// and adding a correction to it, opening no port; and settings, the workshop's settings in force.
#include "JournalCommands.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Output.h"
#include "SettingsOutput.h"

namespace {

void PrintRecord(const TCliOptions& o, TOutput& out, const TCalibrationRecord& r) {
  out.Text((o.Json ? JsonLine(r) : PlainLine(r)) + '\n');
}

}  // namespace

// Written while they are read.
int ListRecords(const TCliOptions& o, TOutput& out) {
  TJournal journal = CliJournal(o);
  try {
    if (o.Csv) {
      std::ostringstream head;
      WriteCsvHeader(head);
      out.Text(head.str());
    }
    // --vehicle before the command names the vehicle as well as after it. (--port before it
    // may come from VESTREL_PORT, which is no filter.)
    TRecordFilter filter = o.Filter;
    if (filter.Vehicle.empty()) filter.Vehicle = o.Vehicle;
    TJournal::Reader(journal.Path()).ForEach(filter, [&o, &out](const TCalibrationRecord& r) {
      if (out.WriteError() != 0) return;
      if (o.Csv) {
        std::ostringstream row;
        WriteCsvRow(row, r);
        out.Text(row.str());
      } else {
        PrintRecord(o, out, r);
      }
    });
  } catch (const EJournalError& e) {
    return ReportFailure(out, ExitJournal, e.what());
  }
  return ExitOk;
}

int WriteCertificate(const TCliOptions& o, TOutput& out) {
  TJournal journal = CliJournal(o);
  std::optional<TCalibrationRecord> r;
  try {
    r = TJournal::Reader(journal.Path()).Find(o.RecordId);
  } catch (const EJournalError& e) {
    return ReportFailure(out, ExitJournal, e.what());
  }
  if (!r)
    return ReportFailure(
        out, ExitJournal,
        "there is no calibration record " + std::to_string(o.RecordId) + " in " + journal.Path());
  const std::string page = CertificateHtml(*r);
  if (o.OutFile.empty()) {
    out.Text(page);
    return ExitOk;
  }
  std::ofstream file(o.OutFile, std::ios::binary | std::ios::trunc);
  file << page;
  file.close();
  if (!file)
    return ReportFailure(out, ExitOutput, "could not write the certificate to " + o.OutFile);
  return ExitOk;
}

int AmendRecord(const TCliOptions& o, TOutput& out) {
  TJournal journal = CliJournal(o);
  const TRecordResult kept = journal.Amend(o.RecordId, o.Amendment);
  if (!kept.Recorded) return ReportFailure(out, ExitJournal, kept.Reason);
  try {
    if (const auto r = journal.Find(kept.Id)) PrintRecord(o, out, *r);
  } catch (const EJournalError& e) {
    return ReportFailure(out, ExitJournal, e.what());
  }
  return ExitOk;
}

int ShowSettings(const TCliOptions& options, TOutput& out) {
  TCliOptions o = options;
  if (const int code = LoadCliSettings(o, out, "No setting is in force until it is put right.");
      code != ExitOk)
    return code;
  // A computer's or a login's name need not be UTF-8; JSON is.
  out.Text(o.Json ? SettingsJson(*o.Settings)
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                        '\n'
                  : SettingsText(*o.Settings));
  return ExitOk;
}
