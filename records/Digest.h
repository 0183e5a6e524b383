// A record's digest, which its certificate prints: the SHA-256 of the record written as one
// JSON line in a digest form. A form is a fixed list of fields, numbered, never changed once
// released, so that the digest of a record written and printed today can be recomputed from it
// in any later release: a field added to the records comes in a new form, which the records
// written before it never take. From the second form on, a record's digest also covers the
// digest of the record written before it, so that each digest answers for every record before
// it as well (the chain, which `vestrel-cli records verify` follows).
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

// The form a record's digest is taken in: 2 for a record the journal wrote with its digest (the
// chain), 1 for one written before the chain began.
int DigestFormOf(const TCalibrationRecord& r);

// The form the journal writes each new record's digest in.
inline constexpr int ChainDigestForm = 2;

// The bytes the digest is taken of: {"key":value,...}, the form's keys in its order, unknown
// fields null. Throws std::out_of_range for a form that was never released.
std::string DigestInput(const TCalibrationRecord& r, int form);

// SHA-256 of DigestInput in the record's own form, as 64 lowercase hex digits, taken again
// from its fields: what a certificate prints, and anyone can recompute from the record's JSON
// line. For a record of the chain it is the Digest written with it unless the record was
// changed since.
std::string RecordDigest(const TCalibrationRecord& r);

// Puts the record into the chain after the record whose digest is previous (empty for the
// first record of all): its PreviousDigest, then its Digest in ChainDigestForm, of its fields as
// they are (its id included, so the id must be the one it is written under).
void ChainRecord(TCalibrationRecord& r, const std::string& previous);

// What the record after this one carries as its PreviousDigest: the Digest written with it, or
// for a record written before the chain began its digest of the first form, taken again.
std::string ChainDigest(const TCalibrationRecord& r);
