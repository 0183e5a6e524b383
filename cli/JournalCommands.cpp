// The journal commands (records, records certificate, records amend): reading the journal back
// and adding a correction to it, opening no port.
#include "JournalCommands.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Host.h"
#include "Output.h"
#include "Spreadsheet.h"
#include "SyncCommands.h"

namespace {

void PrintRecord(const TCliOptions& o, TOutput& out, const TCalibrationRecord& r) {
  out.Text((o.Json ? JsonLine(r) : PlainLine(r)) + '\n');
}

}  // namespace

// Written while they are read.
int ListRecords(const TCliOptions& o, TOutput& out) {
  if (o.Csv && o.Spreadsheet) return UsageError("--csv and --spreadsheet: give one form", &out);
  if (o.FromServer) return ListServerRecords(o, out);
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
    // The spreadsheet goes out in pieces of 64 KiB: a write and flush a row would cost more.
    std::string sheet;
    if (o.Spreadsheet) AppendSpreadsheetHeader(sheet);
    TJournal::Reader(journal.Path()).ForEach(filter, [&](const TCalibrationRecord& r) {
      if (out.WriteError() != 0) return;
      if (o.Spreadsheet) {
        AppendSpreadsheetRow(sheet, r);
        if (sheet.size() < 65536) return;
        out.Text(sheet);
        sheet.clear();
      } else if (o.Csv) {
        std::ostringstream row;
        WriteCsvRow(row, r);
        out.Text(row.str());
      } else {
        PrintRecord(o, out, r);
      }
    });
    if (!sheet.empty() && out.WriteError() == 0) out.Text(sheet);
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
  // The name is UTF-8; a narrow name would be taken in the ANSI code page on Windows.
  std::ofstream file(PathFromUtf8(o.OutFile), std::ios::binary | std::ios::trunc);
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
