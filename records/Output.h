// The journal's records as people and programs read them: a plain line, a JSON object a line,
// CSV, and a calibration certificate in Brazilian Portuguese. Every form lists the same fields
// under the same keys, those of the field table (Fields.h); the plain line leaves out the ones
// it has no use for.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Corrections.h"
#include "Digest.h"
#include "Fields.h"
#include "Record.h"

// Every field of a record that has a key, keyed and in the order every form gives them (the
// field table's).
std::vector<std::pair<const char*, TFieldValue>> RecordFields(const TCalibrationRecord& r);
// One field's value as the forms show it.
TFieldValue FieldValue(const TRecordField& field, const TCalibrationRecord& r);

// ISO 8601 with milliseconds: "2026-03-05T14:07:09.042Z"; the local time with the record's
// offset: "2026-03-05T11:07:09.042-03:00".
std::string UtcTimeText(int64_t utcMs);
std::string LocalTimeText(int64_t utcMs, int offsetMinutes);

// One line a person reads: the id, local time, port, request and outcome, then every other
// known field as key=value (quoted when it holds a space), but for the digests and the
// workshop's particulars beyond its name.
std::string PlainLine(const TCalibrationRecord& r);

// One JSON object, without a newline; unknown fields are null, the keys always in the same
// order. It carries every field of the record's digest form (Digest.h) under the same keys and
// written the same way, and names that form (digest_form).
std::string JsonLine(const TCalibrationRecord& r);

// Spreadsheets on Windows take a CSV file for the local code page unless it starts with a
// UTF-8 byte-order mark; elsewhere the mark is only in the way.
#ifdef _WIN32
constexpr bool CsvByteOrderMark = true;
#else
constexpr bool CsvByteOrderMark = false;
#endif

// CSV (RFC 4180: CRLF line ends, a field with a comma, quote or line end in quotes, a quote
// doubled): the header row, then each record.
void WriteCsvHeader(std::ostream& out, bool byteOrderMark = CsvByteOrderMark);
void WriteCsvRow(std::ostream& out, const TCalibrationRecord& r);

// A self-contained HTML page in Brazilian Portuguese that prints on one A4 page: the
// calibration's figures, the run, the adapter, date and time in the zone where it was
// recorded, vehicle and operator, the record's id and its digest. Every field is escaped.
std::string CertificateHtml(const TCalibrationRecord& r);
// The certificate of a calibration in its current state: its fields with the corrections
// applied, then under "Retificações" each correction (which record, when, who, what changed
// from what, why), and the digests of the original and of the last correction.
std::string CertificateHtml(const TCalibration& calibration);

// What the request and the outcome were, in the certificate's Brazilian Portuguese:
// "Finalização de calibração manual", "Aceito pelo sensor".
const char* RequestInPortuguese(TRequestKind kind);
const char* OutcomeInPortuguese(TOutcome outcome);
// The local date and time as the certificate gives them: "05/03/2026 11:07:09".
std::string BrazilianLocalTime(int64_t utcMs, int offsetMinutes);

// Text made safe inside HTML elements and attribute values.
std::string HtmlEscaped(const std::string& text);
