// A calibration put together with its corrections, without files: what each correction changed
// from what, and the state they leave, for amendments written with the chain (each holds the
// whole state it leaves) and those of the first release (each a copy of the record it named).
#include <gtest/gtest.h>

#include "Corrections.h"
#include "Digest.h"
#include "RecordsTest.h"

namespace {

TCalibrationRecord Original() {
  TCalibrationRecord r = EveryKindOfRecord()[1];
  r.Id = 2;
  ChainRecord(r, "");
  return r;
}

// An amendment of `of` as the journal writes one now: the state it leaves, chained.
TCalibrationRecord Amendment(int64_t id, const TCalibrationRecord& state, int64_t of) {
  TCalibrationRecord a = state;
  a.Id = id;
  a.CorrectedBy.reset();
  a.TimeUtcMs += 3600000 * id;
  a.Amends = of;
  a.AmendReason = "engano " + std::to_string(id);
  ChainRecord(a, "");
  return a;
}

std::string Changes(const TCorrection& c) {
  std::string text;
  for (const TFieldChange& f : c.Changes)
    text += std::string(f.Field->Key) + ": " + f.From + " -> " + f.To + "; ";
  return text;
}

TEST(Corrected, EachCorrectionFromTheStateBeforeIt) {
  const TCalibrationRecord original = Original();
  TCalibrationRecord state = original;
  state.Vehicle = "ABC-1243";
  const TCalibrationRecord first = Amendment(7, state, 2);
  state.Operator = "Ana Lima";
  state.Note = "";
  const TCalibrationRecord second = Amendment(9, state, 2);
  state.Vehicle = "ABC-1234";  // put back as it was written
  const TCalibrationRecord third = Amendment(12, state, 2);

  const TCalibration c = Corrected(original, {third, first, second});  // in any order
  ASSERT_EQ(c.Corrections.size(), 3u);
  EXPECT_EQ(c.Original, original);
  EXPECT_EQ(Changes(c.Corrections[0]), "vehicle: ABC-1234 -> ABC-1243; ");
  EXPECT_EQ(Changes(c.Corrections[1]),
            "operator: João Conceição -> Ana Lima; note: pneus novos, calibrados a 32 psi -> ; ");
  EXPECT_EQ(Changes(c.Corrections[2]), "vehicle: ABC-1243 -> ABC-1234; ");
  EXPECT_EQ(c.Corrections[2].Record, third);

  // The original's request, outcome, figures, time and digest, the corrections' fields.
  TCalibrationRecord expected = original;
  expected.Operator = "Ana Lima";
  expected.Note = "";
  expected.CorrectedBy = 12;
  EXPECT_EQ(c.Current, expected);

  const TCalibration none = Corrected(original, {});
  EXPECT_TRUE(none.Corrections.empty());
  EXPECT_EQ(none.Current, original);
}

// The first release copied the record it was asked to correct, an earlier amendment too: only
// what each changed in its copy is applied, so a later one does not undo an earlier one's.
TEST(Corrected, AmendmentsOfTheFirstReleaseApplyWhatTheyChanged) {
  TCalibrationRecord original = Original();
  original.PreviousDigest.clear();
  original.Digest.clear();
  const auto old = [](int64_t id, TCalibrationRecord copy, int64_t of) {
    copy.Id = id;
    copy.Amends = of;
    copy.AmendReason = "r";
    return copy;
  };
  TCalibrationRecord a = old(7, original, 2);
  a.Operator = "Ana";  // copied from the original
  TCalibrationRecord b = old(8, original, 2);
  b.Vehicle = "XYZ-0001";  // copied from the original: its operator is the original's
  TCalibrationRecord c = old(9, b, 8);
  c.Note = "";  // copied from record 8, which it names

  const TCalibration got = Corrected(original, {a, b, c});
  EXPECT_EQ(got.Current.Operator, "Ana");
  EXPECT_EQ(got.Current.Vehicle, "XYZ-0001");
  EXPECT_EQ(got.Current.Note, "");
  EXPECT_EQ(got.Current.CorrectedBy, 9);
  EXPECT_EQ(Changes(got.Corrections[1]), "vehicle: ABC-1234 -> XYZ-0001; ");
  EXPECT_EQ(Changes(got.Corrections[2]), "note: pneus novos, calibrados a 32 psi -> ; ");
}

}  // namespace
