/*
 * Replays amendments over a calibration record in ascending id order, noting what each one changed
 * from the state its predecessors left.
 */
#include "Corrections.h"

#include <algorithm>

#include "Digest.h"

namespace {

using R = TCalibrationRecord;

constexpr TCorrectableField Fields[] = {
    {"vehicle", &R::Vehicle, "Veículo"},
    {"operator", &R::Operator, "Operador"},
    {"note", &R::Note, "Observação"},
};

}  // namespace

std::span<const TCorrectableField> CorrectableFields() { return Fields; }

TCalibration Corrected(TCalibrationRecord original, std::vector<TCalibrationRecord> corrections) {
  std::sort(corrections.begin(), corrections.end(),
            [](const R& a, const R& b) { return a.Id < b.Id; });
  TCalibration c;
  c.Current = original;
  c.Current.CorrectedBy.reset();
  for (R& a : corrections) {
    // What the amendment was made from.
    const R* base = &c.Current;
    // An amended id not found among the earlier corrections leaves base at the current state.
    if (DigestFormOf(a) == 1 && a.Amends && *a.Amends != original.Id) {
      for (const TCorrection& earlier : c.Corrections)
        if (earlier.Record.Id == *a.Amends) base = &earlier.Record;
    } else if (DigestFormOf(a) == 1) {
      base = &original;
    }
    TCorrection correction;
    for (const TCorrectableField& f : Fields) {
      const std::string& to = a.*f.Member;
      // With note A in base, B in the current state and A in the amendment, the note was merely
      // copied, so B stays. An empty value that differs from both clears the field.
      if (to == base->*f.Member || to == c.Current.*f.Member) continue;
      correction.Changes.push_back({&f, c.Current.*f.Member, to});
    }
    for (const TFieldChange& change : correction.Changes)
      c.Current.*change.Field->Member = change.To;
    c.Current.CorrectedBy = a.Id;
    correction.Record = std::move(a);
    c.Corrections.push_back(std::move(correction));
  }
  // Moved only now, because base may point at original during the loop.
  c.Original = std::move(original);
  return c;
}
