#include "Verdict.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "Sha256.h"

namespace {

constexpr std::array<std::pair<const char*, std::optional<double> TLimits::*>, 5> Fields{{
    {MinPulsesPerKmKey, &TLimits::MinPulsesPerKm},
    {MaxPulsesPerKmKey, &TLimits::MaxPulsesPerKm},
    {MaxChangePercentKey, &TLimits::MaxChangePercent},
    {MaxResolutionPercentKey, &TLimits::MaxResolutionPercent},
    {MinMetresKey, &TLimits::MinMetres},
}};

std::optional<double> TLimits::*FieldOf(std::string_view key) {
  for (const auto& [k, field] : Fields)
    if (key == k) return field;
  return nullptr;
}

// A plain decimal, never an exponent: the shortest that reads back as v, or v rounded to
// `decimals` places without the zeros that end it. The decimal point is the language's.
std::string Decimal(double v, std::optional<int> decimals, char point = '.') {
  std::array<char, 400> text;  // the largest double has 309 digits before its point
  char* const end = text.data() + text.size();
  auto written = decimals ? std::to_chars(text.data(), end, v, std::chars_format::fixed, *decimals)
                          : std::to_chars(text.data(), end, v, std::chars_format::fixed);
  std::string s(text.data(), written.ec == std::errc() ? written.ptr : text.data());
  if (decimals && s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  std::replace(s.begin(), s.end(), '.', point);
  return s;
}

char PointOf(TLanguage language) { return language == TLanguage::Portuguese ? ',' : '.'; }

std::string LimitText(double limit, TLanguage language) {
  return Decimal(limit, std::nullopt, PointOf(language));
}

// Two decimals, or as many more as it takes not to read as the limit itself: a change of
// 2.004 % must not be shown failing a maximum of 2 % as "2 %". Rounding to at least the limit's
// own decimals never puts the value on the other side of the limit, only on it.
std::string ValueText(double value, double limit, TLanguage language) {
  const std::string limitText = LimitText(limit, language);
  const size_t point = limitText.find(PointOf(language));
  int decimals =
      std::max(2, point == std::string::npos ? 0 : static_cast<int>(limitText.size() - point - 1));
  std::string text = Decimal(value, decimals, PointOf(language));
  while (value != limit && text == limitText && decimals < 17)
    text = Decimal(value, ++decimals, PointOf(language));
  return text;
}

std::optional<std::string> ValueFault(std::string_view key, double value) {
  const std::string named = std::string(key) + " = " + Decimal(value, std::nullopt);
  if (!std::isfinite(value)) return named + ": not a finite number";
  if (value < 0) return named + ": a limit cannot be negative";
  if (key == MaxResolutionPercentKey && value == 0)
    return named + ": no count of pulses makes a resolution of 0 %";
  return std::nullopt;
}

}  // namespace

bool TLimits::Empty() const {
  return std::none_of(Fields.begin(), Fields.end(),
                      [this](const auto& f) { return (this->*f.second).has_value(); });
}

std::string TLimits::Digest() const {
  std::vector<std::pair<std::string, double>> present;
  for (const auto& [key, field] : Fields)
    if (const auto& v = this->*field) present.emplace_back(key, *v);
  std::sort(present.begin(), present.end());
  std::string canonical;
  for (const auto& [key, v] : present) canonical += key + "=" + Decimal(v, {}) + "\n";
  return Sha256Hex(canonical);
}

std::optional<std::string> SetLimit(TLimits& limits, std::string_view key, double value) {
  auto field = FieldOf(key);
  if (!field) {
    // Appended piece by piece: GCC 12 at -O3 warns, wrongly, of overlapping copies in
    // "\"" + a string.
    std::string why = "\"";
    why += key;
    why += "\" is not a limit";
    return why;
  }
  if (auto fault = ValueFault(key, value)) return fault;
  limits.*field = value;
  return std::nullopt;
}

std::optional<std::string> LimitsFault(const TLimits& limits) {
  for (const auto& [key, field] : Fields)
    if (const auto& v = limits.*field)
      if (auto fault = ValueFault(key, *v)) return fault;
  if (limits.MinPulsesPerKm && limits.MaxPulsesPerKm &&
      *limits.MinPulsesPerKm > *limits.MaxPulsesPerKm)
    return std::string(MinPulsesPerKmKey) + " = " + Decimal(*limits.MinPulsesPerKm, {}) +
           " is above " + MaxPulsesPerKmKey + " = " + Decimal(*limits.MaxPulsesPerKm, {}) +
           ": every figure would fail";
  return std::nullopt;
}

const char* VerdictWord(TVerdictKind kind) {
  switch (kind) {
    case TVerdictKind::Pass:
      return "pass";
    case TVerdictKind::Fail:
      return "fail";
    case TVerdictKind::NotJudged:
      return "not_judged";
  }
  return "?";
}

std::optional<TVerdictKind> VerdictFromWord(const std::string& word) {
  for (TVerdictKind kind : {TVerdictKind::Pass, TVerdictKind::Fail, TVerdictKind::NotJudged})
    if (word == VerdictWord(kind)) return kind;
  return std::nullopt;
}

TVerdict Judge(TRequestKind request, std::optional<int> metres, std::optional<int> pulsesCounted,
               std::optional<int> figureBefore, std::optional<int> figureAfter,
               const TLimits& limits) {
  TVerdict verdict;
  verdict.Profile = limits.Profile;
  verdict.LimitsDigest = limits.Digest();
  const bool run = request == TRequestKind::Finish;
  if (!run && request != TRequestKind::Force) return verdict;

  auto add = [&](const char* key, std::optional<double> value, double limit, bool passed) {
    verdict.Checks.push_back({key, value, limit, passed});
  };
  if (figureAfter) {
    const double figure = *figureAfter;
    if (auto min = limits.MinPulsesPerKm) add(MinPulsesPerKmKey, figure, *min, figure >= *min);
    if (auto max = limits.MaxPulsesPerKm) add(MaxPulsesPerKmKey, figure, *max, figure <= *max);
    if (auto max = limits.MaxChangePercent; max && figureBefore && *figureBefore != 0) {
      // The whole difference times 100 first, so a change exactly at the limit compares equal.
      const double before = std::abs(static_cast<double>(*figureBefore));
      const double change = 100.0 * std::abs(figure - *figureBefore) / before;
      add(MaxChangePercentKey, change, *max, change <= *max);
    }
  }
  // A run that counted no pulse fails this check rather than escaping it. The sensor refuses to
  // finish such a run, so an accepted one means the count was read before the pulses arrived:
  // nothing is known of the figure's resolution, and a workshop that asked for one must not see
  // a pass without it. An unknown count leaves the check out, as any unknown value does.
  if (auto max = limits.MaxResolutionPercent; run && max && pulsesCounted) {
    const std::optional<double> resolution = RunResolutionPercent(*pulsesCounted);
    add(MaxResolutionPercentKey, resolution, *max, resolution && *resolution <= *max);
  }
  if (auto min = limits.MinMetres; run && min && metres)
    add(MinMetresKey, *metres, *min, *metres >= *min);

  if (!verdict.Checks.empty()) {
    const bool failed = std::any_of(verdict.Checks.begin(), verdict.Checks.end(),
                                    [](const TLimitCheck& c) { return !c.Passed; });
    verdict.Kind = failed ? TVerdictKind::Fail : TVerdictKind::Pass;
  }
  return verdict;
}

TVerdict Judge(const TCalibrationRecord& record, const TLimits& limits) {
  if (record.Outcome != TOutcome::Accepted)
    return Judge(TRequestKind::Cancel, {}, {}, {}, {}, limits);
  std::optional<int> after = record.FigureAfter;
  if (!after && record.Request == TRequestKind::Force) after = record.PulsesPerKm;
  return Judge(record.Request, record.Metres, record.PulsesCounted, record.FigureBefore, after,
               limits);
}

std::optional<double> RunResolutionPercent(int64_t pulses) {
  if (pulses <= 0) return std::nullopt;
  return 100.0 / static_cast<double>(pulses);
}

std::string RunResolutionText(int64_t pulses, TLanguage language) {
  if (pulses <= 0) return "";
  // Hundredths of a percent, rounded half up in whole numbers, the same on every platform.
  const int64_t hundredths = (2 * 10000 + pulses) / (2 * pulses);
  std::string cents = std::to_string(hundredths % 100);
  if (cents.size() < 2) cents = "0" + cents;
  const std::string percent = std::to_string(hundredths / 100) + PointOf(language) + cents + " %";
  if (language == TLanguage::Portuguese)
    return "± " + percent + " — 1 pulso em " + std::to_string(pulses);
  return "± " + percent + " (1 pulse in " + std::to_string(pulses) + ")";
}

std::optional<int64_t> MinimumPulsesFor(const TLimits& limits) {
  if (!limits.MaxResolutionPercent) return std::nullopt;
  const double max = *limits.MaxResolutionPercent;
  const double estimate = std::ceil(100.0 / max);
  // A limit no count can meet (0, or one beyond any counter) asks for more than any count.
  if (!(estimate < 1e18)) return std::numeric_limits<int64_t>::max();
  // The same division Judge makes decides, whatever the rounding of the estimate.
  int64_t n = std::max<int64_t>(1, static_cast<int64_t>(estimate));
  while (n > 1 && 100.0 / static_cast<double>(n - 1) <= max) --n;
  while (!(100.0 / static_cast<double>(n) <= max)) ++n;
  return n;
}

std::optional<std::string> RefuseBeforeRun(int metres, const TLimits& limits, TLanguage language) {
  if (!limits.MinMetres || metres >= *limits.MinMetres) return std::nullopt;
  const std::string n = std::to_string(metres);
  const std::string m = LimitText(*limits.MinMetres, language);
  if (language == TLanguage::Portuguese)
    return "A distância de " + n + " m é menor que o mínimo de " + m + " m da oficina.";
  return "The distance of " + n + " m is less than the workshop's minimum of " + m + " m.";
}

std::string CheckText(const TLimitCheck& check, TLanguage language) {
  const bool pt = language == TLanguage::Portuguese;
  const std::string limit = LimitText(check.Limit, language);
  const std::string value = check.Value ? ValueText(*check.Value, check.Limit, language) : "";
  if (check.Key == MinPulsesPerKmKey)
    return (pt ? "mínimo " : "minimum ") + limit + (pt ? " pulsos/km" : " pulses/km");
  if (check.Key == MaxPulsesPerKmKey)
    return (pt ? "máximo " : "maximum ") + limit + (pt ? " pulsos/km" : " pulses/km");
  if (check.Key == MaxChangePercentKey) {
    if (pt) return "variação de " + value + " % sobre o anterior, máximo " + limit + " %";
    return "a change of " + value + " % from the figure before, maximum " + limit + " %";
  }
  if (check.Key == MaxResolutionPercentKey) {
    if (!check.Value)
      return pt ? "resolução indeterminada (nenhum pulso contado), máximo " + limit + " %"
                : "no resolution (no pulse counted), maximum " + limit + " %";
    if (pt) return "resolução de ± " + value + " %, máximo " + limit + " %";
    return "a resolution of ± " + value + " %, maximum " + limit + " %";
  }
  if (check.Key == MinMetresKey) {
    if (pt) return "percurso de " + value + " m, mínimo " + limit + " m";
    return "a run of " + value + " m, minimum " + limit + " m";
  }
  // A key from a later version, read back from the journal.
  return check.Key + " " + (check.Value ? value : "—") + ", " + (pt ? "limite " : "limit ") + limit;
}

std::string FailedChecksText(const TVerdict& verdict, std::optional<int> figure,
                             TLanguage language) {
  if (verdict.Kind != TVerdictKind::Fail) return "";
  const bool pt = language == TLanguage::Portuguese;
  std::string text = pt ? "O fator obtido" : "The figure obtained";
  if (figure) text += " (" + std::to_string(*figure) + (pt ? " pulsos/km)" : " pulses/km)");
  text += pt ? " está fora dos limites da oficina: " : " is outside the workshop's limits: ";
  bool first = true;
  for (const TLimitCheck& check : verdict.Checks) {
    if (check.Passed) continue;
    if (!first) text += "; ";
    text += CheckText(check, language);
    first = false;
  }
  return text + ".";
}
