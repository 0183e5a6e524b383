#include "Settings.h"

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "Host.h"
#include "ProfileLimits.h"

namespace fs = std::filesystem;

namespace {

const std::string ProfilesPrefix = "profiles.";

bool IsProfileKey(const std::string& key) { return key.rfind(ProfilesPrefix, 0) == 0; }

// A limit's key, in [limits] or in a profile.
bool IsLimitKey(const std::string& key) {
  return key.rfind("limits.", 0) == 0 || IsProfileKey(key);
}

// The value a row has when no file gives it.
TSettingValue DefaultValue(const TSettingKey& row) {
  if (row.HostDefault == nullptr) return row.Default;
  std::string value = row.HostDefault();
  if (value.empty()) return {};
  return value;
}

}  // namespace

TSettings::TSettings() {
  for (const TSettingKey& row : SettingKeys())
    Items.push_back({row.Key, DefaultValue(row), DefaultSource});
}

const TSetting* TSettings::Find(const std::string& key) const {
  for (const TSetting& s : Items)
    if (s.Key == key) return &s;
  return nullptr;
}

const TSettingValue& TSettings::Value(const std::string& key, TSettingType type) const {
  static const TSettingValue notSet;
  const TSettingKey* row = FindSettingKey(key);
  if (row == nullptr) throw std::invalid_argument("no setting is called " + key);
  if (row->Type != type)
    throw std::invalid_argument("the setting " + key + " holds " + ExpectedWords(row->Type) +
                                ", not " + ExpectedWords(type));
  const TSetting* s = Find(key);
  return s != nullptr ? s->Value : notSet;
}

std::string TSettings::Text(const std::string& key) const {
  const TSettingValue& v = Value(key, TSettingType::Text);
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "";
}

bool TSettings::Flag(const std::string& key) const {
  const TSettingValue& v = Value(key, TSettingType::Flag);
  return std::holds_alternative<bool>(v) && std::get<bool>(v);
}

std::optional<int64_t> TSettings::Integer(const std::string& key) const {
  const TSettingValue& v = Value(key, TSettingType::Integer);
  if (std::holds_alternative<int64_t>(v)) return std::get<int64_t>(v);
  return std::nullopt;
}

std::optional<double> TSettings::Number(const std::string& key) const {
  const TSettingValue& v = Value(key, TSettingType::Number);
  if (std::holds_alternative<double>(v)) return std::get<double>(v);
  return std::nullopt;
}

std::vector<std::string> TSettings::ProfileNames() const {
  std::vector<std::string> names;
  for (const TSetting& s : Items) {
    if (!IsProfileKey(s.Key)) continue;
    size_t start = ProfilesPrefix.size();
    std::string name = s.Key.substr(start, s.Key.find('.', start) - start);
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return names;
}

bool TSettings::HasProfile(const std::string& name) const {
  if (std::find(Profiles.begin(), Profiles.end(), name) != Profiles.end()) return true;
  const std::vector<std::string> named = ProfileNames();
  return std::find(named.begin(), named.end(), name) != named.end();
}

// Appended piece by piece: GCC 12 warns, wrongly, of overlapping copies in ":" + a string.
std::string TSettingsNotice::Text() const {
  std::string text = File;
  if (Line > 0) {
    text += ':';
    text += std::to_string(Line);
    if (Column > 0) {
      text += ':';
      text += std::to_string(Column);
    }
  }
  if (!Key.empty()) {
    text += ": ";
    text += Key;
  }
  text += ": ";
  text += Message;
  return text;
}

std::string TSettingsLoad::ErrorText() const {
  std::string text;
  for (const TSettingsNotice& e : Errors) {
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  return text;
}

TSettingsPlaces SettingsPlaces() {
  if (auto named = Environment("VESTREL_CONFIG")) return {{*named}, true};
  TSettingsPlaces places;
#ifdef _WIN32
  if (auto machine = Environment("PROGRAMDATA"))
    places.Files.push_back(*machine + "\\Vestrel\\vestrel.toml");
  if (auto roaming = Environment("APPDATA"))
    places.Files.push_back(*roaming + "\\Vestrel\\vestrel.toml");
  else if (auto profile = Environment("USERPROFILE"))
    places.Files.push_back(*profile + "\\AppData\\Roaming\\Vestrel\\vestrel.toml");
#else
  places.Files.push_back(Environment("VESTREL_TEST_ROOT").value_or("") +
                         "/etc/vestrel/vestrel.toml");
  // A relative XDG_CONFIG_HOME is to be ignored, as every program reading it does.
  auto config = Environment("XDG_CONFIG_HOME");
  if (config && config->front() == '/')
    places.Files.push_back(*config + "/vestrel/vestrel.toml");
  else if (auto home = Environment("HOME"))
    places.Files.push_back(*home + "/.config/vestrel/vestrel.toml");
#endif
  return places;
}

namespace {

// The key a line of the file holds, as near as its text tells: for a parse error, which
// toml++ places by line and column alone. A table header's name, or the key before the '=',
// under the last header above it.
std::string KeyAtLine(const std::string& text, int lineNumber) {
  auto trimmed = [](std::string s) {
    size_t start = s.find_first_not_of(" \t");
    if (start == std::string::npos) return std::string();
    size_t end = s.find_last_not_of(" \t\r");
    return s.substr(start, end - start + 1);
  };
  std::string table;
  size_t start = 0;
  for (int n = 1; start <= text.size(); ++n) {
    size_t end = text.find('\n', start);
    std::string line = trimmed(text.substr(start, end == std::string::npos ? end : end - start));
    bool header = !line.empty() && line.front() == '[';
    if (header) {
      size_t open = line.find_first_not_of('[');
      size_t close = line.find(']');
      table = trimmed(line.substr(open, close == std::string::npos ? close : close - open));
    }
    if (n == lineNumber) {
      size_t equals = line.find('=');
      if (header || line.empty() || line.front() == '#' || equals == std::string::npos)
        return table;
      std::string key = trimmed(line.substr(0, equals));
      return table.empty() ? key : table + "." + key;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return table;
}

const char* FoundWords(toml::node_type type) {
  switch (type) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date and time";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// A node's value as the row's type takes it, or nothing when it is of another type.
std::optional<TSettingValue> ValueAs(const toml::node& node, TSettingType type) {
  switch (type) {
    case TSettingType::Text:
      if (auto s = node.value_exact<std::string>()) return TSettingValue(*s);
      break;
    case TSettingType::Flag:
      if (auto b = node.value_exact<bool>()) return TSettingValue(*b);
      break;
    case TSettingType::Integer:
      if (auto i = node.value_exact<int64_t>()) return TSettingValue(*i);
      break;
    case TSettingType::Number:
      if (auto i = node.value_exact<int64_t>()) return TSettingValue(static_cast<double>(*i));
      if (auto d = node.value_exact<double>()) return TSettingValue(*d);
      break;
  }
  return std::nullopt;
}

class TReader {
 public:
  std::map<std::string, TSetting> Given;
  std::set<std::string> ProfileTables;
  std::vector<TSettingsNotice> Errors;
  std::vector<TSettingsNotice> Warnings;

  void ReadFile(const std::string& file, bool named) {
    fs::path path = PathFromUtf8(file);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
      if (named) Errors.push_back({file, 0, 0, "", "no such file (named by VESTREL_CONFIG)"});
      return;
    }
    if (ec) {
      Errors.push_back({file, 0, 0, "", "could not be read: " + ec.message()});
      return;
    }
    if (fs::is_directory(status)) {
      Errors.push_back({file, 0, 0, "", "is a folder, not a file"});
      return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      Errors.push_back(
          {file, 0, 0, "", "could not be read: " + std::generic_category().message(errno)});
      return;
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    toml::parse_result parsed = toml::parse(text, std::string(file));
    if (!parsed) {
      const toml::parse_error& e = parsed.error();
      int line = static_cast<int>(e.source().begin.line);
      Errors.push_back({file, line, static_cast<int>(e.source().begin.column),
                        KeyAtLine(text, line), std::string(e.description())});
      return;
    }
    size_t firstError = Errors.size(), firstWarning = Warnings.size();
    Table(parsed.table(), "", file);
    // toml++ keeps a table's keys sorted; a person reads the file from the top.
    ByLine(Errors, firstError);
    ByLine(Warnings, firstWarning);
  }

 private:
  static void ByLine(std::vector<TSettingsNotice>& notices, size_t first) {
    std::stable_sort(notices.begin() + static_cast<std::ptrdiff_t>(first), notices.end(),
                     [](const TSettingsNotice& a, const TSettingsNotice& b) {
                       return std::pair(a.Line, a.Column) < std::pair(b.Line, b.Column);
                     });
  }

  static TSettingsNotice Notice(const std::string& file, const toml::source_region& where,
                                const std::string& key, const std::string& message) {
    return {file, static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), key,
            message};
  }

  void Table(const toml::table& table, const std::string& prefix, const std::string& file) {
    for (const auto& [name, node] : table) {
      std::string key(name.str());
      if (!prefix.empty()) key = prefix + "." + key;
      if (const TSettingKey* row = FindSettingKey(key)) {
        Setting(*row, key, node, file);
      } else if (IsSettingsTable(key)) {
        if (const toml::table* inner = node.as_table()) {
          if (prefix == "profiles") ProfileTables.insert(key.substr(ProfilesPrefix.size()));
          Table(*inner, key, file);
        } else
          Errors.push_back(
              Notice(file, node.source(), key,
                     std::string("expected a table, found ") + FoundWords(node.type())));
      } else if (prefix == "profiles") {
        Warnings.push_back(Notice(file, name.source(), key,
                                  "a profile's name is letters, digits, '-' and '_'; ignored"));
      } else {
        bool isTable = node.is_table() || node.is_array_of_tables();
        Warnings.push_back(Notice(file, name.source(), key,
                                  isTable ? "unknown table, ignored" : "unknown key, ignored"));
      }
    }
  }

  void Setting(const TSettingKey& row, const std::string& key, const toml::node& node,
               const std::string& file) {
    std::optional<TSettingValue> value = ValueAs(node, row.Type);
    if (!value) {
      Errors.push_back(Notice(file, node.source(), key,
                              std::string("expected ") + ExpectedWords(row.Type) + ", found " +
                                  FoundWords(node.type())));
      return;
    }
    if (std::holds_alternative<double>(*value) && !std::isfinite(std::get<double>(*value))) {
      Errors.push_back(Notice(file, node.source(), key, "expected a finite number"));
      return;
    }
    // A limit no figure could meet would fail every calibration, or none.
    if (const std::string limit = key.substr(key.rfind('.') + 1);
        IsLimitKey(key) &&
        (std::holds_alternative<double>(*value) || std::holds_alternative<int64_t>(*value))) {
      const double v = std::holds_alternative<double>(*value)
                           ? std::get<double>(*value)
                           : static_cast<double>(std::get<int64_t>(*value));
      TLimits scratch;
      if (auto fault = SetLimit(scratch, limit, v)) {
        Errors.push_back(Notice(file, node.source(), key, *fault));
        return;
      }
    }
    Given[key] = {key, std::move(*value), file};
  }
};

// The table's keys in its order, each as a file gave it or with its default; then the profiles'.
TSettings InForce(std::map<std::string, TSetting> given, const std::set<std::string>& tables) {
  std::vector<TSetting> items;
  for (const TSettingKey& row : SettingKeys()) {
    auto it = given.find(row.Key);
    items.push_back(it != given.end() ? it->second
                                      : TSetting{row.Key, DefaultValue(row), DefaultSource});
  }
  std::vector<TSetting> profiles;
  for (auto& [key, setting] : given)
    if (IsProfileKey(key)) profiles.push_back(setting);
  // By profile, then in the table's order of the keys.
  auto rank = [](const std::string& key) {
    const TSettingKey* row = FindSettingKey(key);
    return row - SettingKeys().data();
  };
  std::stable_sort(profiles.begin(), profiles.end(), [&](const TSetting& a, const TSetting& b) {
    std::string pa = a.Key.substr(0, a.Key.rfind('.')), pb = b.Key.substr(0, b.Key.rfind('.'));
    return pa != pb ? pa < pb : rank(a.Key) < rank(b.Key);
  });
  items.insert(items.end(), profiles.begin(), profiles.end());
  return TSettings(std::move(items), std::vector<std::string>(tables.begin(), tables.end()));
}

// The file a setting in force came from, for an error that names it.
std::string FromOf(const TSettings& settings, const std::string& key) {
  const TSetting* s = settings.Find(key);
  return s != nullptr ? s->From : DefaultSource;
}

// What no one key shows: a profile's minimum above its maximum, a station.profile naming none.
void ProfileErrors(const TSettings& settings, std::vector<TSettingsNotice>& errors) {
  std::vector<std::optional<std::string>> profiles{std::nullopt};
  for (const std::string& name : settings.ProfileNames()) profiles.emplace_back(name);
  for (const auto& profile : profiles) {
    const std::optional<TLimits> limits = ProfileLimits(settings, profile);
    if (!limits) continue;
    if (auto fault = LimitsFault(*limits)) {
      const std::string table = profile ? ProfilesPrefix + *profile : "limits";
      errors.push_back({FromOf(settings, table + "." + MaxPulsesPerKmKey), 0, 0, table, *fault});
    }
  }
  if (const auto station = StationProfile(settings); station && !settings.HasProfile(*station))
    errors.push_back({FromOf(settings, "station.profile"), 0, 0, "station.profile",
                      "there is no [profiles." + *station + "] table"});
}

}  // namespace

TSettingsLoad LoadSettings(const TSettingsPlaces& places) {
  TReader reader;
  for (const std::string& file : places.Files) reader.ReadFile(file, places.Named);
  TSettingsLoad load;
  load.Errors = std::move(reader.Errors);
  load.Warnings = std::move(reader.Warnings);
  if (load.Ok()) {
    TSettings settings = InForce(std::move(reader.Given), reader.ProfileTables);
    ProfileErrors(settings, load.Errors);
    if (load.Ok()) load.Settings = std::move(settings);
  }
  return load;
}

TSettingsLoad LoadSettings() { return LoadSettings(SettingsPlaces()); }
