// The settings in force as `vestrel-cli settings` shows them: a line each for a person, or
// JSON for a script; each value with the file it came from.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Settings.h"

// A value in the listing's words: a string as it stands (in JSON's quotes when it is empty,
// or has quotes, control characters or spaces at either end), true or false, a number, and
// "(not set)".
std::string SettingValueText(const TSettingValue& value);

// "key: value  (from FILE)" a line each, every line ended by '\n', in the order of All().
std::string SettingsText(const TSettings& settings);

// The settings by table, each key an object of its value (null when not set) and where it came
// from: {"workshop":{"name":{"value":"Oficina","from":"/etc/vestrel/vestrel.toml"},...},...,
// "profiles":{"truck":{"min_metres":{...}}}}; "profiles" is there, empty, when no file gives one.
nlohmann::ordered_json SettingsJson(const TSettings& settings);

// An error or a warning: {"file":...,"line":3,"column":8,"key":"station.name","message":...};
// line, column and key null when not known.
nlohmann::ordered_json NoticeJson(const TSettingsNotice& notice);
