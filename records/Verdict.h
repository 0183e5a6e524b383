// The workshop's limits on a figure, and the verdict a figure gets against them before it rides
// on a vehicle. Pure functions, no Qt, no files: the settings give the limits, the window and
// vestrel-cli judge with what they know of the request, and the journal keeps the verdict.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Record.h"

// Each limit under the key the settings file and the verdict's checks name it by.
inline constexpr const char* MinPulsesPerKmKey = "min_pulses_per_km";
inline constexpr const char* MaxPulsesPerKmKey = "max_pulses_per_km";
inline constexpr const char* MaxChangePercentKey = "max_change_percent";
inline constexpr const char* MaxResolutionPercentKey = "max_resolution_percent";
inline constexpr const char* MinMetresKey = "min_metres";
inline constexpr std::array<const char*, 5> LimitKeys{MinPulsesPerKmKey, MaxPulsesPerKmKey,
                                                      MaxChangePercentKey, MaxResolutionPercentKey,
                                                      MinMetresKey};

// The name a verdict gives the settings' unnamed `[limits]` table; `[profiles.NAME]` go by NAME.
inline constexpr const char* DefaultLimitsProfile = "default";

// One profile's limits. Every key is optional, and one left out judges nothing.
struct TLimits {
  std::string Profile;
  std::optional<double> MinPulsesPerKm;
  std::optional<double> MaxPulsesPerKm;
  // Against the figure before, in either direction, when that figure is known and not 0.
  std::optional<double> MaxChangePercent;
  // A manual run's resolution, 100 / pulses counted.
  std::optional<double> MaxResolutionPercent;
  // A manual run's distance, at its start and at its finish.
  std::optional<double> MinMetres;

  bool Empty() const;
  // SHA-256, as hex, of the keys present, one "key=value\n" line each, sorted by key, each value
  // the shortest plain decimal that reads back as the same number ("8000", "0.28"). The name is
  // not in it: two profiles holding the same limits have the same digest, and a record's digest
  // shows whether the limits under a name changed since.
  std::string Digest() const;

  bool operator==(const TLimits&) const = default;
};

// Sets the limit under a settings key, as the settings file gives it. The reason, in English,
// when the key is not a limit or the value not one the limit can take (negative, not finite, a
// max_resolution_percent of 0 that no count of pulses could meet); the limits are then unchanged.
std::optional<std::string> SetLimit(TLimits& limits, std::string_view key, double value);
// Whatever SetLimit would refuse in limits filled another way, and a min_pulses_per_km above
// max_pulses_per_km, which every figure would fail.
std::optional<std::string> LimitsFault(const TLimits& limits);

enum class TVerdictKind { Pass, Fail, NotJudged };

// "pass", "fail", "not_judged".
const char* VerdictWord(TVerdictKind kind);
std::optional<TVerdictKind> VerdictFromWord(const std::string& word);

struct TLimitCheck {
  std::string Key;  // one of LimitKeys
  // Absent only where it is no number: the resolution of a run that counted no pulse.
  std::optional<double> Value;
  double Limit = 0;
  bool Passed = false;

  bool operator==(const TLimitCheck&) const = default;
};

struct TVerdict {
  TVerdictKind Kind = TVerdictKind::NotJudged;  // NotJudged when no check applied
  std::vector<TLimitCheck> Checks;              // in the order of LimitKeys
  std::string Profile;                          // where the limits came from
  std::string LimitsDigest;                     // TLimits::Digest of those limits

  bool operator==(const TVerdict&) const = default;
};

// The verdict on a request the sensor accepted: a manual run's finish or a forced figure (any
// other request is NotJudged). The figures are pulses per kilometre, from the last status before
// the request and the first after; metres and pulsesCounted are the run's, and a forced figure
// has neither. A value not known leaves its checks out.
TVerdict Judge(TRequestKind request, std::optional<int> metres, std::optional<int> pulsesCounted,
               std::optional<int> figureBefore, std::optional<int> figureAfter,
               const TLimits& limits);
// The same over a record: NotJudged unless its outcome is Accepted; a forced figure whose status
// after never came is judged on the figure sent, which the sensor took.
TVerdict Judge(const TCalibrationRecord& record, const TLimits& limits);

enum class TLanguage { Portuguese, English };

// A manual run's figure is no finer than one pulse in those counted: 100 / pulses, in percent.
// Nothing for a run that counted none.
std::optional<double> RunResolutionPercent(int64_t pulses);
// "± 0,28 % — 1 pulso em 358", "± 0.28 % (1 pulse in 358)"; empty for a run that counted none.
std::string RunResolutionText(int64_t pulses, TLanguage language);

// The smallest count of pulses whose resolution meets max_resolution_percent; nothing when the
// limits have none.
std::optional<int64_t> MinimumPulsesFor(const TLimits& limits);

// Why a run over `metres` is refused before anything is sent, when it is shorter than
// min_metres: "A distância de 50 m é menor que o mínimo de 100 m da oficina."
std::optional<std::string> RefuseBeforeRun(int metres, const TLimits& limits, TLanguage language);

// One check as the operator reads it: "máximo 8000 pulsos/km", "variação de 900 % sobre o
// anterior, máximo 2 %", "resolução de ± 0,5 %, máximo 0,25 %", "percurso de 10 m, mínimo 50 m".
// A value is shown with as many decimals as it takes to differ from its limit.
std::string CheckText(const TLimitCheck& check, TLanguage language);
// The failed checks of a failed verdict in one sentence, after the figure the sensor now holds:
// "O fator obtido (12340 pulsos/km) está fora dos limites da oficina: máximo 8000 pulsos/km;
// variação de 900 % sobre o anterior, máximo 2 %." Empty unless the verdict is Fail.
std::string FailedChecksText(const TVerdict& verdict, std::optional<int> figure,
                             TLanguage language);

// The checks as a record keeps them, compact JSON in the order given:
// [{"key":"max_pulses_per_km","value":12340,"limit":8000,"passed":false}], a value that is no
// number as null.
std::string VerdictChecksJson(const std::vector<TLimitCheck>& checks);
// The verdict written into the record's fields: its word, its checks, the profile and digest.
void SetVerdict(TCalibrationRecord& record, const TVerdict& verdict);
// The verdict a record keeps; nothing when it keeps none (a request never judged, a record
// from before verdicts were kept) or one whose word or checks this program cannot read.
std::optional<TVerdict> VerdictOf(const TCalibrationRecord& record);

// As the window's list and the certificate give it: "Aprovado", "Reprovado", "Não julgado".
const char* VerdictInPortuguese(TVerdictKind kind);
