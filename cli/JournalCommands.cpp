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
  std::optional<TCalibrationRecord> r;
  std::optional<std::string> refused;
  try {
    r = reader.Find(o.RecordId);
    if (r) refused = Unvouched(reader, *r, out);
  } catch (const EJournalError& e) {
    return ReportFailure(out, ExitJournal, e.what());
  }
  if (!r)
    return ReportFailure(
        out, ExitJournal,
        "there is no calibration record " + std::to_string(o.RecordId) + " in " + journal.Path());
  if (refused)
    return ReportFailure(out, ExitData,
                         "no certificate of record " + std::to_string(r->Id) + " is written: " +
                             *refused + "; 'vestrel-cli records verify' follows the whole chain");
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
