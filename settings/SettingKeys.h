// Every key vestrel.toml may hold, in one table: its name, its type, its default and a line
// saying what it is for. Reading the file, checking it and listing what is in force all work
// from this table, so a new key is one row of it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum class TSettingType {
  Text,     // a TOML string
  Flag,     // true or false
  Integer,  // a TOML integer
  Number,   // a TOML float, or an integer taken as one
};

// A setting's value; monostate when it is not set (no file gives it and it has no default).
using TSettingValue = std::variant<std::monostate, std::string, bool, int64_t, double>;

struct TSettingKey {
  const char* Key;  // "station.ask_vehicle": the table, a dot, the key
  TSettingType Type;
  TSettingValue Default;
  // A default this computer gives (its name, the login's name), asked when the settings are
  // read; an empty answer leaves the key not set. Null for a fixed default.
  std::string (*HostDefault)() = nullptr;
  const char* Doc = "";
};

// The table, in the order the settings are listed. A [limits] key may also stand in any
// [profiles.NAME] table: the rows name it once, as "limits.KEY".
const std::vector<TSettingKey>& SettingKeys();

// The row behind a key as the file spells it: a row's own key, or "profiles.NAME.KEY" for the
// row "limits.KEY". Null for a key the table does not know.
const TSettingKey* FindSettingKey(const std::string& key);

// Whether the key names a table settings live in: "workshop", "station", "limits", "profiles"
// or "profiles.NAME".
bool IsSettingsTable(const std::string& key);

// A profile is named as a bare TOML key is (letters, digits, '-' and '_'), so that its keys
// read back, dotted, as they were written.
bool IsProfileName(const std::string& name);

// What a key of the type takes, in an error's words: "a string in quotes", "true or false",
// "an integer", "a number".
const char* ExpectedWords(TSettingType type);
