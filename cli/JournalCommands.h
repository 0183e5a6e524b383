// vestrel-cli's commands over what the workshop keeps on this computer: the journal (records and
// the commands of its own) and the settings. They open no port, so each is a function of the
// options and the output alone, with the journal CliJournal names.
#pragma once

#include "CommandRun.h"

// records: the journal's records under the filters, newest first, as lines, JSON or CSV.
int ListRecords(const TCliOptions& options, TOutput& out);
// records certificate ID: the record's certificate, to standard output or --output.
int WriteCertificate(const TCliOptions& options, TOutput& out);
// records verify: the chain of records followed from the first, and the first record that
// breaks it (ExitData), or what it holds when intact.
int VerifyRecords(const TCliOptions& options, TOutput& out);
// records amend ID: the correction, a record of its own, printed as records prints one.
int AmendRecord(const TCliOptions& options, TOutput& out);
// settings: every setting in force and the file it came from, as lines or one JSON object.
int ShowSettings(const TCliOptions& options, TOutput& out);
