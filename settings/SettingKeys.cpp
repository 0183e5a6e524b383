#include "SettingKeys.h"

#include "Account.h"
#include "Host.h"

namespace {

using enum TSettingType;

constexpr const char* Limits = "limits.";
constexpr const char* Profiles = "profiles.";

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

}  // namespace

bool IsProfileName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

const std::vector<TSettingKey>& SettingKeys() {
  static const std::vector<TSettingKey> keys = {
      {"workshop.name", Text, {}, nullptr, "the workshop's name, on its records and certificates"},
      {"workshop.address", Text, {}, nullptr, "the workshop's address"},
      {"workshop.document", Text, {}, nullptr, "the company's registration, such as its CNPJ"},
      {"workshop.responsible", Text, {}, nullptr, "who answers for the calibrations and signs"},
      {"station.name", Text, {}, ComputerName, "this station's name (default: the computer's)"},
      {"station.operator",
       Text,
       {},
       UserDisplayName,
       "who calibrates here (default: the login's full name, else the login)"},
      {"station.ask_vehicle", Flag, false, nullptr, "ask for the vehicle before each calibration"},
      {"station.profile", Text, {}, nullptr, "the [profiles.NAME] whose limits apply here"},
      {"limits.min_pulses_per_km", Integer, {}, nullptr, "the lowest figure to accept"},
      {"limits.max_pulses_per_km", Integer, {}, nullptr, "the highest figure to accept"},
      {"limits.max_change_percent",
       Number,
       {},
       nullptr,
       "the largest change from the figure before, in percent"},
      {"limits.max_resolution_percent",
       Number,
       {},
       nullptr,
       "the most one pulse may weigh in a run's count, in percent"},
      {"limits.min_metres", Integer, {}, nullptr, "the shortest run to accept, in metres"},
      {"server.url", Text, {}, nullptr, "where the records are to be sent"},
  };
  return keys;
}

const TSettingKey* FindSettingKey(const std::string& key) {
  std::string row = key;
  if (StartsWith(key, Profiles)) {
    size_t start = std::string(Profiles).size();
    size_t dot = key.find('.', start);
    if (dot == std::string::npos || !IsProfileName(key.substr(start, dot - start))) return nullptr;
    row = Limits + key.substr(dot + 1);
  }
  for (const TSettingKey& k : SettingKeys())
    if (row == k.Key) return &k;
  return nullptr;
}

bool IsSettingsTable(const std::string& key) {
  if (key + "." == Profiles) return true;
  if (StartsWith(key, Profiles)) return IsProfileName(key.substr(std::string(Profiles).size()));
  for (const TSettingKey& k : SettingKeys())
    if (StartsWith(k.Key, (key + ".").c_str())) return true;
  return false;
}

const char* ExpectedWords(TSettingType type) {
  switch (type) {
    case Text:
      return "a string in quotes";
    case Flag:
      return "true or false";
    case Integer:
      return "an integer";
    case Number:
      return "a number";
  }
  return "";
}
