/*
 * Turns the settings already read into one set of limits, stores it in the options, then holds the
 * requested distance and pulse count against it, returning at the first thing that fails.
 */
#include "Limits.h"

#include "ProfileLimits.h"
#include "Settings.h"

int LimitsInForce(TCliOptions& o, TOutput& out) {
  // The settings LoadCliSettings read for this command: read once, said once.
  const TSettings settings = o.Settings.value_or(TSettings{});
  // An empty --profile counts as not given, so only then is the station's own choice consulted.
  const std::optional<std::string> profile =
      o.Profile.empty() ? StationProfile(settings) : std::optional<std::string>(o.Profile);
  const std::optional<TLimits> limits = ProfileLimits(settings, profile);
  if (!limits) {
    const std::vector<std::string> names = settings.ProfileNames();
    std::string known;
    for (const std::string& name : names) known += (known.empty() ? "" : ", ") + name;
    return UsageError("--profile " + o.Profile + ": the settings have no [profiles." + o.Profile +
                          "] table" +
                          (known.empty() ? std::string() : " (their profiles: " + known + ")"),
                      &out);
  }
  // Stored ahead of the checks below, which both read o.Limits.
  o.Limits = *limits;
  // Zero metres skips this check rather than being refused as too short.
  if (o.Metres != 0) {
    if (auto why = RefuseBeforeRun(static_cast<int>(o.Metres), o.Limits, TLanguage::English))
      return ReportFailure(out, ExitUsage, *why, "limits");
  }
  if (o.FinishAfterPulses) {
    const std::optional<int64_t> least = MinimumPulsesFor(o.Limits);
    // With no minimum to compare, any count passes; with a minimum of 500, 499 is refused and 500
    // accepted.
    if (least && *o.FinishAfterPulses < *least)
      return ReportFailure(
          out, ExitUsage,
          "--finish-after-pulses " + std::to_string(*o.FinishAfterPulses) +
              " is fewer pulses than the workshop's max_resolution_percent needs: at least " +
              std::to_string(*least),
          "limits");
  }
  return ExitOk;
}
