// A record's digest, which its certificate prints: the SHA-256 of the record written as one
// JSON line in a digest form. A form is a fixed list of fields, numbered, never changed once
// released, so that the digest of a record written and printed today can be recomputed from it
// in any later release: a field added to the records comes in a new form, which the records
// written before it never take.
#pragma once

#include <span>
#include <string>

#include "Fields.h"
#include "Record.h"

struct TDigestField {
  const char* Key;
  TFieldValue (*Value)(const TCalibrationRecord&);
};

struct TDigestForm {
  int Version;
  std::span<const TDigestField> Fields;
};

// Every form released, oldest first.
std::span<const TDigestForm> DigestForms();

// The form a record's digest is taken in.
int DigestFormOf(const TCalibrationRecord& r);

// The bytes the digest is taken of: {"key":value,...}, the form's keys in its order, unknown
// fields null. Throws std::out_of_range for a form that was never released.
std::string DigestInput(const TCalibrationRecord& r, int form);

// SHA-256 of DigestInput in the record's own form, as 64 lowercase hex digits: what a
// certificate prints, and anyone can recompute from `records --json`.
std::string RecordDigest(const TCalibrationRecord& r);
