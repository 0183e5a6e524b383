// The journal commands (records, records certificate, records verify, records amend): reading
// the journal back, each calibration in its current state or every record as written, following
// its chain, and adding a correction to it, opening no port; and settings, the workshop's settings
// in force.
#include "JournalCommands.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Host.h"
#include "Output.h"
#include "SettingsOutput.h"
#include "Spreadsheet.h"
#include "SyncCommands.h"
#include "VehicleId.h"

namespace {

void PrintRecord(const TCliOptions& o, TOutput& out, const TCalibrationRecord& r) {
  out.Text((o.Json ? JsonLine(r) : PlainLine(r)) + '\n');
}

}  // namespace

// Written while they are read, a block at a time: a listing of many records need not cost a
// write to standard output each.
int ListRecords(const TCliOptions& o, TOutput& out) {
  if (o.Csv && o.Spreadsheet) return UsageError("--csv and --spreadsheet: give one form", &out);
  if (o.FromServer) return ListServerRecords(o, out);
  constexpr size_t Block = 64 * 1024;
  TJournal journal = CliJournal(o);
  std::ostringstream csv;
  std::string text;
  text.reserve(Block + 4096);
  const auto flush = [&] {
    if (o.Csv) {
      out.Text(csv.str());
      csv.str("");
    } else {
      out.Text(text);
      text.clear();
    }
  };
  try {
    if (o.Csv) WriteCsvHeader(csv);
    // --vehicle before the command names the vehicle as well as after it. (--port before it
    // may come from VESTREL_PORT, which is no filter.)
    TRecordFilter filter = o.Filter;
    if (filter.Vehicle.empty()) filter.Vehicle = o.Vehicle;
    if (o.Spreadsheet) AppendSpreadsheetHeader(text);
    const auto each = [&](const TCalibrationRecord& r) {
      if (out.WriteError() != 0) return;
      if (o.Spreadsheet) {
        AppendSpreadsheetRow(text, r);
        if (text.size() >= Block) flush();
      } else if (o.Csv) {
        WriteCsvRow(csv, r);
        if (static_cast<size_t>(csv.tellp()) >= Block) flush();
      } else {
        text += o.Json ? JsonLine(r) : PlainLine(r);
        text += '\n';
        if (text.size() >= Block) flush();
      }
    };
    TJournal reader = TJournal::Reader(journal.Path());
    if (o.History)
      reader.ForEach(filter, each);
    else
      reader.ForEachCurrent(filter, each);
  } catch (const EJournalError& e) {
    flush();
    return ReportFailure(out, ExitJournal, e.what());
  }
  if (out.WriteError() == 0) flush();
  return ExitOk;
}

namespace {

// Why a certificate may not vouch for the record: the record no longer gives the digest
// written with it, or the record after it was not written after this one as it stands (its
// digest was replaced too). A break elsewhere (a record before it changed) leaves the record as
// it was written, and is said as a warning.
std::optional<std::string> Unvouched(TJournal& journal, const TCalibrationRecord& r, TOutput& out) {
  const TChainCheck chain = journal.VerifyChain(r.Id, r.Id);
  if (!chain.Break) return std::nullopt;
  const TChainBreak& b = *chain.Break;
  const bool itself =
      b.Id == r.Id && (b.Fault == TChainFault::Changed || b.Fault == TChainFault::NoDigest);
  if (itself || (b.Id != r.Id && b.Fault == TChainFault::Unlinked)) return b.Why;
  out.Error("warning: " + b.Why + "; 'vestrel-cli records verify' follows the whole chain");
  return std::nullopt;
}

}  // namespace

int WriteCertificate(const TCliOptions& o, TOutput& out) {
  TJournal journal = CliJournal(o);
  TJournal reader = TJournal::Reader(journal.Path());
  std::optional<TCalibration> c;
  std::optional<std::string> refused;
  try {
    // The calibration as it stands, whichever of its records is named; each record it is made
    // of must be as written.
    c = reader.Calibration(o.RecordId);
    if (c) refused = Unvouched(reader, c->Original, out);
    for (size_t i = 0; c && !refused && i < c->Corrections.size(); ++i)
      refused = Unvouched(reader, c->Corrections[i].Record, out);
  } catch (const EJournalError& e) {
    return ReportFailure(out, ExitJournal, e.what());
  }
  if (!c)
    return ReportFailure(
        out, ExitJournal,
        "there is no calibration record " + std::to_string(o.RecordId) + " in " + journal.Path());
  if (refused)
    return ReportFailure(out, ExitData,
                         "no certificate of record " + std::to_string(c->Original.Id) +
                             " is written: " + *refused +
                             "; 'vestrel-cli records verify' follows the whole chain");
  const std::string page = CertificateHtml(*c);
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

int VerifyRecords(const TCliOptions& o, TOutput& out) {
  TJournal journal = CliJournal(o);
  TChainCheck chain;
  try {
    chain = TJournal::Reader(journal.Path()).VerifyChain();
  } catch (const EJournalError& e) {
    return ReportFailure(out, ExitJournal, e.what());
  }
  nlohmann::ordered_json j = {{"chain", chain.Break ? "broken" : "intact"},
                              {"records", chain.Records},
                              {"unchained", chain.Unchained}};
  if (chain.Break) {
    j["broken_at"] = chain.Break->Id;
    j["fault"] = ChainFaultWord(chain.Break->Fault);
    j["why"] = chain.Break->Why;
  } else if (chain.LastId != 0) {
    j["last_id"] = chain.LastId;
    j["last_digest"] = chain.LastDigest;
  }
  if (o.Json) {
    out.Text(j.dump() + '\n');
  } else {
    std::string text;
    for (const auto& [key, value] : j.items())
      text += key + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + '\n';
    out.Text(text);
  }
  if (chain.Break) {
    out.Error("the chain of records breaks: " + chain.Break->Why);
    return ExitData;
  }
  if (chain.Unchained > 0)
    out.Note(std::to_string(chain.Unchained) +
             " records were written before the chain began: only the last of them is in it.");
  return ExitOk;
}

int AmendRecord(const TCliOptions& o, TOutput& out) {
  TJournal journal = CliJournal(o);
  // The vehicle in the one form records keep and filters compare.
  TAmendment amendment = o.Amendment;
  if (amendment.Vehicle) {
    const TVehicleId vehicle = ParseVehicleId(*amendment.Vehicle);
    if (!vehicle.Accepted()) return UsageError("--vehicle: " + vehicle.Message, &out);
    if (!vehicle.Message.empty()) out.Error("warning: " + vehicle.Message);
    amendment.Vehicle = vehicle.Normal;
  }
  const TRecordResult kept = journal.Amend(o.RecordId, amendment);
  if (!kept.Recorded) return ReportFailure(out, kept.Refused ? ExitData : ExitJournal, kept.Reason);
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
