// The verdict on a figure against the workshop's limits: every limit at, just inside and just
// outside its boundary, the values a request may not know, and the texts the operator reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RecordsTest.h"
#include "Sha256.h"
#include "Verdict.h"

namespace {

// Short names keep each row of the case tables below on one line.
constexpr auto Finish = TRequestKind::Finish;
constexpr auto Force = TRequestKind::Force;
constexpr auto Pass = TVerdictKind::Pass;
constexpr auto Fail = TVerdictKind::Fail;
constexpr auto NotJudged = TVerdictKind::NotJudged;
constexpr auto Pt = TLanguage::Portuguese;
constexpr auto En = TLanguage::English;
// Stands both for a value a request does not know and for a call that returned nothing, such as
// SetLimit() with no reason to refuse.
constexpr std::nullopt_t None = std::nullopt;

// A profile as the settings file would give it, key by key.
TLimits Profile(std::initializer_list<std::pair<const char*, double>> keys,
                const char* name = "frota") {
  // The limits go in through SetLimit(), so a key or value it refuses shows up in the test that
  // asked for it. EXPECT is used because ASSERT returns void and cannot stand in a function that
  // returns a value.
  TLimits limits;
  limits.Profile = name;
  for (const auto& [key, value] : keys) EXPECT_EQ(SetLimit(limits, key, value), None) << key;
  return limits;
}

// One value for each of the five keys, with the minimum figure below the maximum, so that
// LimitsFault() finds nothing wrong with it.
TLimits EveryLimit() {
  return Profile({{MinPulsesPerKmKey, 5000},
                  {MaxPulsesPerKmKey, 8000},
                  {MaxChangePercentKey, 2},
                  {MaxResolutionPercentKey, 0.5},
                  {MinMetresKey, 100}});
}

// One row of the table: what goes into Judge() and what must come out.
struct TJudgeCase {
  const char* Name;
  TRequestKind Request;
  // None marks a value the request does not know; zero is a known value and is judged differently,
  // as the rows on counted pulses show.
  std::optional<int> Metres, Pulses, Before, After;
  TLimits Limits;
  TVerdictKind Kind;
  // In the order Judge() reports them, since the comparison below is sensitive to order. A limit
  // that could not be applied is left out rather than listed as failed.
  std::vector<std::pair<const char*, bool>> Checks;  // each check's key and whether it passed
};

// Every limit is inclusive: a value equal to it passes. Most rows use a profile with a single key,
// so the verdict can come from that check alone.
TEST(Verdict, EveryLimitAtItsBoundaryAndEitherSide) {
  // The keys, short enough for a case a line.
  const char* const KMin = MinPulsesPerKmKey;
  const char* const KMax = MaxPulsesPerKmKey;
  const char* const KChange = MaxChangePercentKey;
  const char* const KRes = MaxResolutionPercentKey;
  const char* const KMetres = MinMetresKey;
  const TLimits min = Profile({{KMin, 5000}});
  const TLimits max = Profile({{KMax, 8000}});
  // 2 % of 1000 is 20, so 1020 and 980 pass while 1021 and 979 fail: the change counts in both
  // directions.
  const TLimits change = Profile({{KChange, 2}});
  // 0.5 % of 6000 is 30: 6030 is on the limit and 6031 is past it.
  const TLimits halfChange = Profile({{KChange, 0.5}});
  // The resolution is 100 / pulses: 200 pulses give exactly 0.5 %, 199 give about 0.5025 % and
  // fail.
  const TLimits res = Profile({{KRes, 0.5}});
  // A limit that no whole count meets exactly: 100 / 358 is about 0.2793 and passes, 100 / 357 is
  // about 0.2801 and fails.
  const TLimits fineRes = Profile({{KRes, 0.28}});
  const TLimits metres = Profile({{KMetres, 100}});
  // Metres are whole but the limit need not be: 99 falls short of 99.5 and 100 clears it, so the
  // limit must not be cut or rounded to an integer.
  const TLimits halfMetres = Profile({{KMetres, 99.5}});
  const TLimits figures = Profile({{KMin, 5000}, {KMax, 8000}, {KChange, 2}});
  // With no key set no check is made, and the verdict is NotJudged rather than Pass, however odd
  // the figures.
  const TLimits nothing = Profile({});
  const TLimits some = Profile({{KMax, 8000}, {KMetres, 100}});
  const TLimits every = EveryLimit();
  // A change from zero or from an unknown figure has no percentage, so that check is dropped. An
  // unknown pulse count drops the resolution check too, but a count of zero fails it. Forced
  // requests skip resolution and metres, even in the row that gives 50 metres. Starts and cancels
  // are not judged at all, whatever limits are set.
  const TJudgeCase cases[] = {
      // name, request, metres, pulses counted, figure before, after, limits, verdict, checks
      {"min at", Finish, 500, 3000, 4000, 5000, min, Pass, {{KMin, true}}},
      {"min below", Finish, 500, 3000, 4000, 4999, min, Fail, {{KMin, false}}},
      {"min above", Finish, 500, 3000, 4000, 5001, min, Pass, {{KMin, true}}},
      {"min forced", Force, None, None, 6000, 4999, min, Fail, {{KMin, false}}},
      {"max at", Finish, 500, 3000, 7000, 8000, max, Pass, {{KMax, true}}},
      {"max above", Finish, 500, 3000, 7000, 8001, max, Fail, {{KMax, false}}},
      {"max below", Finish, 500, 3000, 7000, 7999, max, Pass, {{KMax, true}}},
      {"max forced", Force, None, None, 7000, 8001, max, Fail, {{KMax, false}}},
      {"change up at", Finish, 500, 3000, 1000, 1020, change, Pass, {{KChange, true}}},
      {"change up above", Finish, 500, 3000, 1000, 1021, change, Fail, {{KChange, false}}},
      {"change up below", Finish, 500, 3000, 1000, 1019, change, Pass, {{KChange, true}}},
      {"change down at", Finish, 500, 3000, 1000, 980, change, Pass, {{KChange, true}}},
      {"change down above", Finish, 500, 3000, 1000, 979, change, Fail, {{KChange, false}}},
      {"change none", Force, None, None, 1000, 1000, change, Pass, {{KChange, true}}},
      {"change 0.5 at", Force, None, None, 6000, 6030, halfChange, Pass, {{KChange, true}}},
      {"change 0.5 above", Force, None, None, 6000, 6031, halfChange, Fail, {{KChange, false}}},
      {"change from 0", Finish, 500, 3000, 0, 6000, change, NotJudged, {}},
      {"change from unknown", Force, None, None, None, 6000, change, NotJudged, {}},
      {"res at", Finish, 500, 200, 6000, 6000, res, Pass, {{KRes, true}}},
      {"res one pulse short", Finish, 500, 199, 6000, 6000, res, Fail, {{KRes, false}}},
      {"res one pulse more", Finish, 500, 201, 6000, 6000, res, Pass, {{KRes, true}}},
      {"res 0.28 at 358", Finish, 500, 358, 6000, 6000, fineRes, Pass, {{KRes, true}}},
      {"res 0.28 at 357", Finish, 500, 357, 6000, 6000, fineRes, Fail, {{KRes, false}}},
      {"res no pulse", Finish, 500, 0, 6000, 6000, res, Fail, {{KRes, false}}},
      {"res count unknown", Finish, 500, None, 6000, 6000, res, NotJudged, {}},
      {"res forced", Force, None, None, 6000, 6000, res, NotJudged, {}},
      {"metres at", Finish, 100, 3000, 6000, 6000, metres, Pass, {{KMetres, true}}},
      {"metres below", Finish, 99, 3000, 6000, 6000, metres, Fail, {{KMetres, false}}},
      {"metres above", Finish, 101, 3000, 6000, 6000, metres, Pass, {{KMetres, true}}},
      {"metres 99.5 below", Finish, 99, 3000, 6000, 6000, halfMetres, Fail, {{KMetres, false}}},
      {"metres 99.5 above", Finish, 100, 3000, 6000, 6000, halfMetres, Pass, {{KMetres, true}}},
      {"metres unknown", Finish, None, 3000, 6000, 6000, metres, NotJudged, {}},
      {"metres forced", Force, 50, None, 6000, 6000, metres, NotJudged, {}},
      {"no figure after", Finish, 500, 3000, 6000, None, figures, NotJudged, {}},
      {"no keys, finish", Finish, 10, 1, 1000, 65000, nothing, NotJudged, {}},
      {"no keys, forced", Force, None, None, 1000, 65000, nothing, NotJudged, {}},
      {"a start", TRequestKind::Start, 10, None, None, None, every, NotJudged, {}},
      {"a cancel", TRequestKind::Cancel, 10, 1, 1000, 65000, every, NotJudged, {}},
      // A case a line, the checks of the longer ones below it.
      // clang-format off
      {"some keys, the rest free", Finish, 100, 1, 100, 8000, some, Pass,
          {{KMax, true}, {KMetres, true}}},
      {"some keys, one failing", Finish, 99, 1, 100, 8000, some, Fail,
          {{KMax, true}, {KMetres, false}}},
      {"every key passing", Finish, 100, 200, 6000, 6120, every, Pass,
          {{KMin, true}, {KMax, true}, {KChange, true}, {KRes, true}, {KMetres, true}}},
      {"every key, forced", Force, None, None, 6000, 6120, every, Pass,
          {{KMin, true}, {KMax, true}, {KChange, true}}},
      {"every key failing", Finish, 99, 199, 1234, 12340, every, Fail,
          {{KMin, true}, {KMax, false}, {KChange, false}, {KRes, false}, {KMetres, false}}},
      // clang-format on
  };
  for (const TJudgeCase& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.Name);
    const TVerdict v = Judge(c.Request, c.Metres, c.Pulses, c.Before, c.After, c.Limits);
    // Compared as words so that a failure prints something readable. The std::string on one side
    // makes it compare text and not pointers.
    EXPECT_EQ(VerdictWord(v.Kind), std::string(VerdictWord(c.Kind)));
    // Reduced to key and outcome, with the key as std::string so that its text is compared. The
    // measured values and limits have their own test below.
    std::vector<std::pair<std::string, bool>> checks, expected;
    for (const TLimitCheck& check : v.Checks) checks.emplace_back(check.Key, check.Passed);
    for (const auto& [key, passed] : c.Checks) expected.emplace_back(key, passed);
    EXPECT_EQ(checks, expected);
    // Profile name and digest are filled in for the rows that are not judged as well, so a verdict
    // still tells which limits it was held against.
    EXPECT_EQ(v.Profile, "frota");
    EXPECT_EQ(v.LimitsDigest, c.Limits.Digest());
  }
}

// Each check holds its key, the measured value, the limit and the outcome. From 1234 to 12340 is a
// rise of 11106, nine times the old figure, hence 900 %; 20 pulses give 100 / 20 = 5 %.
TEST(Verdict, ChecksCarryTheirValuesAndLimits) {
  const TVerdict v = Judge(Finish, 10, 20, 1234, 12340, EveryLimit());
  const std::vector<TLimitCheck> expected = {
      {MinPulsesPerKmKey, 12340, 5000, true}, {MaxPulsesPerKmKey, 12340, 8000, false},
      {MaxChangePercentKey, 900, 2, false},   {MaxResolutionPercentKey, 5, 0.5, false},
      {MinMetresKey, 10, 100, false},
  };
  EXPECT_EQ(v.Checks, expected);

  // No pulse counted: a failed check with no number to show for the resolution.
  const TVerdict none = Judge(Finish, 100, 0, None, 6000, EveryLimit());
  // The figure before is unknown, so the change check is missing and four remain, which puts the
  // resolution at index 2. ASSERT stops here on another size, before the index is used.
  ASSERT_EQ(none.Checks.size(), 4u);
  EXPECT_EQ(none.Checks[2], (TLimitCheck{MaxResolutionPercentKey, None, 0.5, false}));
}

// The overload that takes a record must pick the same inputs out of it as a caller would pass by
// hand. The indices below depend on the order in which EveryKindOfRecord() lists its records.
TEST(Verdict, OverARecord) {
  const std::vector<TCalibrationRecord> all = EveryKindOfRecord();
  // Chosen so that the finish fails on one key and passes on the other: 24.8 is over 20, while
  // 0.032 is under 0.05.
  const TLimits limits = Profile({{MaxChangePercentKey, 20}, {MaxResolutionPercentKey, 0.05}});

  // A finish from 5000 to 6240 over 3120 pulses: a change of 24.8 %, ± 0.032 %.
  const TCalibrationRecord& finish = all[1];
  const TVerdict v = Judge(finish, limits);
  // Compares the whole verdict, checks and digest included, not just its kind.
  EXPECT_EQ(v, Judge(Finish, 500, 3120, 5000, 6240, limits));
  EXPECT_EQ(v.Kind, Fail);
  ASSERT_EQ(v.Checks.size(), 2u);
  // (6240 - 5000) / 5000 is 24.8 %. The quotient is computed in floating point, so a few units in
  // the last place are allowed.
  EXPECT_DOUBLE_EQ(*v.Checks[0].Value, 24.8);
  EXPECT_TRUE(v.Checks[1].Passed);

  // Refused and unanswered requests changed no figure: nothing to judge.
  for (size_t i : {size_t(2), size_t(3), size_t(5)}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Judge(all[i], limits).Kind, NotJudged);
    // The digest is there even though nothing was judged.
    EXPECT_EQ(Judge(all[i], limits).LimitsDigest, limits.Digest());
  }

  // A forced figure whose status after never came is judged on the figure sent.
  TCalibrationRecord forced = all[4];
  forced.FigureAfter.reset();
  // With no figure after, Judge() falls back on this one. The record's figure before is 6240, so
  // the change is 1360 / 6240, about 21.8 %, which is over the limit of 20 %.
  forced.PulsesPerKm = 7600;
  const TVerdict f = Judge(forced, limits);
  EXPECT_EQ(f.Kind, Fail);
  // Just the change: the request is a forced one, so the resolution limit in the same profile does
  // not apply.
  ASSERT_EQ(f.Checks.size(), 1u);
  EXPECT_NEAR(*f.Checks[0].Value, 100.0 * 1360 / 6240, 1e-12);
}

// The words must survive a round trip, and their exact spelling is pinned besides: a change made
// to both functions alike would still pass the round trip.
TEST(Verdict, Words) {
  for (TVerdictKind kind : {Pass, Fail, NotJudged})
    EXPECT_EQ(VerdictFromWord(VerdictWord(kind)), kind);
  EXPECT_STREQ(VerdictWord(Pass), "pass");
  EXPECT_STREQ(VerdictWord(Fail), "fail");
  EXPECT_STREQ(VerdictWord(NotJudged), "not_judged");
  // Reading is strict: neither a space for the underscore nor capitals are accepted, and an
  // unknown word gives no value instead of some default kind.
  EXPECT_EQ(VerdictFromWord("not judged"), None);
  EXPECT_EQ(VerdictFromWord("PASS"), None);
}

TEST(RunResolution, PercentAndTexts) {
  // One pulse in 20 is 5 %. Zero and negative counts have no resolution, and give no value rather
  // than an infinite or negative percentage.
  EXPECT_EQ(RunResolutionPercent(20), 5.0);
  EXPECT_EQ(RunResolutionPercent(0), None);
  EXPECT_EQ(RunResolutionPercent(-3), None);
  // Pulses, then the Portuguese and English texts. Two decimals are always shown, with a comma or
  // a point by language. 100 / 800 is exactly 0.125, which rounding half to even would show as
  // 0.12. 65535 pulses give about 0.0015 %, shown as 0.00, and no pulses give an empty text.
  const std::tuple<int64_t, const char*, const char*> cases[] = {
      {358, "± 0,28 % — 1 pulso em 358", "± 0.28 % (1 pulse in 358)"},
      {20, "± 5,00 % — 1 pulso em 20", "± 5.00 % (1 pulse in 20)"},
      {1, "± 100,00 % — 1 pulso em 1", "± 100.00 % (1 pulse in 1)"},
      {3, "± 33,33 % — 1 pulso em 3", "± 33.33 % (1 pulse in 3)"},
      // 0.125 % exactly: the half rounds up.
      {800, "± 0,13 % — 1 pulso em 800", "± 0.13 % (1 pulse in 800)"},
      {65535, "± 0,00 % — 1 pulso em 65535", "± 0.00 % (1 pulse in 65535)"},
      {0, "", ""},
  };
  for (const auto& [pulses, pt, en] : cases) {
    EXPECT_EQ(RunResolutionText(pulses, Pt), pt);
    EXPECT_EQ(RunResolutionText(pulses, En), en);
  }
}

// MinimumPulsesFor() must name the smallest count that Judge() still passes; if the two rounded
// differently, an operator could reach the stated minimum and fail. Without a resolution limit
// there is no minimum.
TEST(RunResolution, MinimumPulsesAgreeWithTheVerdict) {
  EXPECT_EQ(MinimumPulsesFor(Profile({{MaxPulsesPerKmKey, 8000}})), None);
  // The count is 100 / limit rounded up: 100 / 0.3 is 333.3, so 334, and 100 / 33.3 is 3.003, so
  // 4. Exact quotients such as 100 / 0.1 = 1000 must not be pushed up by one through floating
  // point error. Limits of 100 % and above need a single pulse.
  const std::pair<double, int64_t> cases[] = {{0.5, 200}, {0.28, 358},   {5, 20},       {0.1, 1000},
                                              {3, 34},    {0.3, 334},    {33.3, 4},     {100, 1},
                                              {150, 1},   {0.01, 10000}, {0.007, 14286}};
  for (const auto& [max, pulses] : cases) {
    SCOPED_TRACE(max);
    const TLimits limits = Profile({{MaxResolutionPercentKey, max}});
    // ASSERT, because the count is used as input to the next two checks.
    ASSERT_EQ(MinimumPulsesFor(limits), pulses);
    // The figure before is unknown and the profile has one key, so the verdict rests on the
    // resolution alone.
    EXPECT_EQ(Judge(Finish, 500, int(pulses), None, 6000, limits).Kind, Pass);
    // Below a minimum of 1 lies zero, which has no percentage and is covered by the tables above.
    if (pulses > 1) {
      EXPECT_EQ(Judge(Finish, 500, int(pulses) - 1, None, 6000, limits).Kind, Fail);
    }
  }
  // A limit no count meets (the settings refuse it) asks for more than any counter holds.
  TLimits impossible;
  // Written straight into the field, since SetLimit() refuses a resolution limit of zero.
  impossible.MaxResolutionPercent = 0;
  EXPECT_EQ(MinimumPulsesFor(impossible), std::numeric_limits<int64_t>::max());
}

// The result is the sentence for the operator, or nothing when the run may start. A distance equal
// to the minimum is accepted.
TEST(RefuseBeforeRun, ARunShorterThanTheWorkshopsMinimum) {
  const TLimits limits = Profile({{MinMetresKey, 100}});
  EXPECT_EQ(RefuseBeforeRun(50, limits, Pt),
            "A distância de 50 m é menor que o mínimo de 100 m da oficina.");
  EXPECT_EQ(RefuseBeforeRun(50, limits, En),
            "The distance of 50 m is less than the workshop's minimum of 100 m.");
  EXPECT_EQ(RefuseBeforeRun(99, limits, Pt),
            "A distância de 99 m é menor que o mínimo de 100 m da oficina.");
  EXPECT_EQ(RefuseBeforeRun(100, limits, Pt), None);
  EXPECT_EQ(RefuseBeforeRun(101, limits, En), None);

  // A fractional minimum is shown as it was set, 12,5 or 12.5 by language. 12 falls short of it
  // and 13 does not.
  const TLimits fractional = Profile({{MinMetresKey, 12.5}});
  EXPECT_EQ(RefuseBeforeRun(12, fractional, Pt),
            "A distância de 12 m é menor que o mínimo de 12,5 m da oficina.");
  EXPECT_EQ(RefuseBeforeRun(12, fractional, En),
            "The distance of 12 m is less than the workshop's minimum of 12.5 m.");
  EXPECT_EQ(RefuseBeforeRun(13, fractional, Pt), None);

  // Only min_metres stops a run before it starts.
  EXPECT_EQ(RefuseBeforeRun(10, Profile({{MaxResolutionPercentKey, 0.01}}), Pt), None);
  EXPECT_EQ(RefuseBeforeRun(10, Profile({}), Pt), None);
}

// The sentence opens with the figure, then lists the failed limits separated by semicolons. The
// figure is passed separately from the verdict.
TEST(FailedChecks, TheWarningSentence) {
  const TLimits limits = Profile({{MaxPulsesPerKmKey, 8000}, {MaxChangePercentKey, 2}});
  const TVerdict v = Judge(Finish, 500, 3000, 1234, 12340, limits);
  EXPECT_EQ(FailedChecksText(v, 12340, Pt),
            "O fator obtido (12340 pulsos/km) está fora dos limites da oficina: máximo 8000 "
            "pulsos/km; variação de 900 % sobre o anterior, máximo 2 %.");
  EXPECT_EQ(FailedChecksText(v, 12340, En),
            "The figure obtained (12340 pulses/km) is outside the workshop's limits: maximum "
            "8000 pulses/km; a change of 900 % from the figure before, maximum 2 %.");

  // Only the failed checks are named, in the order of the keys.
  const TVerdict every = Judge(Finish, 10, 20, 6000, 4000, EveryLimit());
  EXPECT_EQ(FailedChecksText(every, 4000, Pt),
            "O fator obtido (4000 pulsos/km) está fora dos limites da oficina: mínimo 5000 "
            "pulsos/km; variação de 33,33 % sobre o anterior, máximo 2 %; resolução de ± 5 %, "
            "máximo 0,5 %; percurso de 10 m, mínimo 100 m.");
  EXPECT_EQ(FailedChecksText(every, 4000, En),
            "The figure obtained (4000 pulses/km) is outside the workshop's limits: minimum 5000 "
            "pulses/km; a change of 33.33 % from the figure before, maximum 2 %; a resolution of "
            "± 5 %, maximum 0.5 %; a run of 10 m, minimum 100 m.");
  // With no figure to show, the parenthesis is left out. 6000 pulses/km and 100 m satisfy their
  // limits and the change cannot be judged, which leaves the resolution, worded for a value that
  // does not exist.
  EXPECT_EQ(FailedChecksText(Judge(Finish, 100, 0, None, 6000, EveryLimit()), None, Pt),
            "O fator obtido está fora dos limites da oficina: resolução indeterminada (nenhum "
            "pulso contado), máximo 0,5 %.");

  // Nothing to warn of unless the verdict failed.
  EXPECT_EQ(FailedChecksText(Judge(Finish, 100, 200, 6000, 6000, EveryLimit()), 6000, Pt), "");
  EXPECT_EQ(FailedChecksText(Judge(Finish, 100, 200, 6000, 6000, Profile({})), 6000, En), "");
}

// A failed value rounded until it equals its limit would make the warning contradict itself, so
// more decimals are shown when needed.
TEST(FailedChecks, AValueNeverReadsAsItsLimit) {
  // 2.004 would read as 2 with two decimals, so it keeps three. 100 / 799 is about 0.12516 and
  // would read as 0.125 with three, so it gets four. 33.333... differs already with two. A
  // pulses/km check names just the limit, because the figure stands at the head of the sentence.
  const std::tuple<TLimitCheck, const char*, const char*> cases[] = {
      {{MaxChangePercentKey, 2.004, 2, false},
       "variação de 2,004 % sobre o anterior, máximo 2 %",
       "a change of 2.004 % from the figure before, maximum 2 %"},
      {{MaxChangePercentKey, 2.1, 2, false},
       "variação de 2,1 % sobre o anterior, máximo 2 %",
       "a change of 2.1 % from the figure before, maximum 2 %"},
      {{MaxChangePercentKey, 100.0 / 3, 2.5, false},
       "variação de 33,33 % sobre o anterior, máximo 2,5 %",
       "a change of 33.33 % from the figure before, maximum 2.5 %"},
      {{MaxResolutionPercentKey, 100.0 / 799, 0.125, false},
       "resolução de ± 0,1252 %, máximo 0,125 %",
       "a resolution of ± 0.1252 %, maximum 0.125 %"},
      {{MinMetresKey, 99, 99.5, false},
       "percurso de 99 m, mínimo 99,5 m",
       "a run of 99 m, minimum 99.5 m"},
      {{MinPulsesPerKmKey, 4999, 5000.5, false},
       "mínimo 5000,5 pulsos/km",
       "minimum 5000.5 pulses/km"},
  };
  for (const auto& [check, pt, en] : cases) {
    SCOPED_TRACE(pt);
    EXPECT_EQ(CheckText(check, Pt), pt);
    EXPECT_EQ(CheckText(check, En), en);
  }
}

// The digest is taken over lines of key=value, sorted by key and each ended by a newline. The
// order in which limits were set and the name of the profile leave it unchanged.
TEST(LimitsDigest, SortedCanonicalKeysIndependentOfOrderAndName) {
  const TLimits forward = Profile({{MinPulsesPerKmKey, 5000},
                                   {MaxPulsesPerKmKey, 8000},
                                   {MaxChangePercentKey, 2},
                                   {MaxResolutionPercentKey, 0.28},
                                   {MinMetresKey, 100}});
  const TLimits backward = Profile({{MinMetresKey, 100},
                                    {MaxResolutionPercentKey, 0.28},
                                    {MaxChangePercentKey, 2},
                                    {MaxPulsesPerKmKey, 8000},
                                    {MinPulsesPerKmKey, 5000}},
                                   "outra");
  EXPECT_EQ(forward.Digest(), backward.Digest());
  // Spells out the hashed text, so any change to the key names, the sorting or the number format
  // breaks this test.
  EXPECT_EQ(forward.Digest(), Sha256Hex("max_change_percent=2\n"
                                        "max_pulses_per_km=8000\n"
                                        "max_resolution_percent=0.28\n"
                                        "min_metres=100\n"
                                        "min_pulses_per_km=5000\n"));
  // Very large and very small values are written out in full, without an exponent, and keys that
  // are not set add no line.
  EXPECT_EQ(Profile({{MaxPulsesPerKmKey, 1e22}, {MinMetresKey, 1e-7}}).Digest(),
            Sha256Hex("max_pulses_per_km=10000000000000000000000\nmin_metres=0.0000001\n"));
  EXPECT_EQ(Profile({}).Digest(), Sha256Hex(""));
  // Minus zero equals zero as a number but would normally print with a sign, so it has to be
  // brought to plain zero before hashing.
  EXPECT_EQ(Profile({{MinMetresKey, -0.0}}).Digest(), Profile({{MinMetresKey, 0}}).Digest());
}

// Collects the digests of many different sets of limits and expects no two to be equal.
TEST(LimitsDigest, ChangesWithAnyValueOrKey) {
  const TLimits base = EveryLimit();
  std::vector<std::string> seen{base.Digest()};
  // Each key is paired with its field, so that the loop can read the current value and change it
  // through SetLimit().
  const std::pair<const char*, std::optional<double> TLimits::*> fields[] = {
      {MinPulsesPerKmKey, &TLimits::MinPulsesPerKm},
      {MaxPulsesPerKmKey, &TLimits::MaxPulsesPerKm},
      {MaxChangePercentKey, &TLimits::MaxChangePercent},
      {MaxResolutionPercentKey, &TLimits::MaxResolutionPercent},
      {MinMetresKey, &TLimits::MinMetres},
  };
  for (const auto& [key, field] : fields) {
    // The tiny nudge checks that numbers are written with enough digits: 5000.000000001 must not
    // hash like 5000.
    for (double nudge : {1.0, 1e-9}) {
      // Starts from the base each time, so that exactly one value differs.
      TLimits changed = base;
      ASSERT_EQ(SetLimit(changed, key, *(base.*field) + nudge), None);
      seen.push_back(changed.Digest());
    }
  }
  // Each key left out, and the same value under another key.
  for (const char* key : LimitKeys) {
    TLimits fewer = Profile({});
    // Both loops walk the same array of strings, so comparing the pointers is enough to tell the
    // keys apart.
    for (const char* other : LimitKeys)
      if (other != key) {
        // The same value for all keys, so that these sets differ from one another only in which
        // key is missing.
        ASSERT_EQ(SetLimit(fewer, other, 1), None);
      }
    seen.push_back(fewer.Digest());
  }
  // One value under different keys: the key itself has to be part of the hashed text.
  for (const char* key : LimitKeys) seen.push_back(Profile({{key, 0.5}}).Digest());
  // Sorting brings equal digests next to each other, where adjacent_find() can see them.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two digests alike";
}

// SetLimit() returns nothing when it accepts a limit and a reason when it refuses one.
TEST(Limits, SetFromTheSettingsKeys) {
  TLimits limits;
  EXPECT_TRUE(limits.Empty());
  EXPECT_EQ(SetLimit(limits, "max_pulses_per_km", 8000), None);
  EXPECT_FALSE(limits.Empty());
  EXPECT_EQ(limits.MaxPulsesPerKm, 8000);

  // An unknown key, a known key in capitals, a negative value, a value that is not a number, an
  // infinite one, and a resolution of zero, which no count could meet.
  const std::pair<const char*, double> refused[] = {
      {"max_pulses_per_kilometre", 8000},
      {"MAX_PULSES_PER_KM", 8000},
      {"min_metres", -1},
      {"max_change_percent", std::nan("")},
      {"max_pulses_per_km", std::numeric_limits<double>::infinity()},
      {"max_resolution_percent", 0},
  };
  for (const auto& [key, value] : refused) {
    SCOPED_TRACE(key);
    // Kept to show that a refused call leaves the limits as they were, including the maximum set
    // above.
    TLimits before = limits;
    const auto reason = SetLimit(limits, key, value);
    ASSERT_TRUE(reason);
    // The reason must quote the key, so that the person who wrote the settings can find the line.
    EXPECT_NE(reason->find(key), std::string::npos) << *reason;
    EXPECT_EQ(limits, before);
  }

  EXPECT_EQ(LimitsFault(EveryLimit()), None);
  // Equal minimum and maximum are allowed: a figure of exactly 8000 still passes both.
  EXPECT_EQ(LimitsFault(Profile({{MinPulsesPerKmKey, 8000}, {MaxPulsesPerKmKey, 8000}})), None);
  // SetLimit() accepts both keys here, since each value is valid alone. The contradiction between
  // them is left for LimitsFault() to report.
  TLimits crossed = Profile({{MinPulsesPerKmKey, 8001}, {MaxPulsesPerKmKey, 8000}});
  EXPECT_EQ(LimitsFault(crossed),
            "min_pulses_per_km = 8001 is above max_pulses_per_km = 8000: every figure would fail");
  TLimits negative;
  // Set directly, past SetLimit(), to show that LimitsFault() also checks single values.
  negative.MinMetres = -5;
  ASSERT_TRUE(LimitsFault(negative));
  EXPECT_NE(LimitsFault(negative)->find("min_metres"), std::string::npos);
}

}  // namespace
