#include "ProfileLimits.h"

#include "SettingKeys.h"

std::optional<TLimits> ProfileLimits(const TSettings& settings,
                                     const std::optional<std::string>& profile) {
  if (profile && !settings.HasProfile(*profile)) return std::nullopt;
  TLimits limits;
  limits.Profile = profile ? *profile : DefaultLimitsProfile;
  const std::string table = profile ? "profiles." + *profile + "." : "limits.";
  for (const char* key : LimitKeys) {
    const std::string name = table + key;
    const TSettingKey* row = FindSettingKey(name);
    std::optional<double> value;
    if (row != nullptr && row->Type == TSettingType::Integer) {
      if (auto v = settings.Integer(name)) value = static_cast<double>(*v);
    } else {
      value = settings.Number(name);
    }
    // A value SetLimit refuses is an error of the settings' load, which then holds none.
    if (value) SetLimit(limits, key, *value);
  }
  return limits;
}

std::optional<std::string> StationProfile(const TSettings& settings) {
  std::string name = settings.Text("station.profile");
  if (name.empty()) return std::nullopt;
  return name;
}
