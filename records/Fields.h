// A record's fields, listed once: the key every output form gives each, the journal's column it
// is kept in, and the member of TCalibrationRecord that holds it. The journal's insert and its
// reading back, the plain line, JSON and CSV, and vestrel-cli's list of keys all follow this
// table; a field added here appears in each of them. Two things do not follow it, on purpose:
// the journal's released schema steps (literal SQL, never edited) and the digest forms
// (Digest.cpp), whose bytes must not move when a field is added.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "Record.h"

// A field's value as the output forms show it; monostate where the record does not know it.
using TFieldValue = std::variant<std::monostate, int64_t, double, std::string>;

// The member a field is kept in, which also says its type; none for a field worked out from
// others when it is shown.
using TFieldMember =
    std::variant<std::monostate, int64_t TCalibrationRecord::*, int TCalibrationRecord::*,
                 std::string TCalibrationRecord::*, std::optional<int> TCalibrationRecord::*,
                 std::optional<int64_t> TCalibrationRecord::*,
                 std::optional<double> TCalibrationRecord::*, TRequestKind TCalibrationRecord::*,
                 TOutcome TCalibrationRecord::*>;

// How the output forms show a field: as it is kept (a number, a text, a word; an empty text and
// an absent number as unknown), or worked out.
enum class TFieldShown {
  AsKept,
  UtcTime,        // the member's milliseconds as "2026-03-05T14:07:09.042Z"
  LocalTime,      // time_utc_ms and utc_offset_min as "2026-03-05T11:07:09.042-03:00"
  DigestForm,     // the version of the form the record's digest is taken in
  RunResolution,  // a finish's pulses_counted as its resolution, 100 / pulses, in percent
};

struct TRecordField {
  const char* Key;     // in every output form; null for a column shown through another's key
  const char* Column;  // in the journal's table; null for one the journal does not keep
  TFieldMember Member;
  TFieldShown Shown = TFieldShown::AsKept;
  const char* Help = nullptr;  // what the help says beside the key, when the key is not enough
};

// Every field, in the order the output forms give them.
std::span<const TRecordField> RecordFieldTable();
// The field of that key; null when there is none.
const TRecordField* FieldOfKey(std::string_view key);

// The column the journal gives a record's id by, which the insert leaves to it.
inline constexpr const char* IdColumn = "id";

// The keys as vestrel-cli's help lists them, comma-separated, with what the help says of some:
// "id, time_utc, ..., request (start, finish, cancel, force), ...".
std::string RecordKeysText();
