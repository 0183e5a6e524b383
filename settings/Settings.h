// The settings a workshop writes once, in vestrel.toml: who the workshop is, what this station
// is called and who works at it. One file for the whole computer, then one for the login whose
// keys win key by key. No Qt; nothing here prints or exits: what went wrong comes back as
// values for the window and vestrel-cli to show in their own way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SettingKeys.h"

// The source of a setting no file gives.
inline constexpr const char* DefaultSource = "default";

// One setting in force: its key as the file spells it ("profiles.truck.min_metres" too), its
// value and where it came from: the file's path as it was read, or DefaultSource.
struct TSetting {
  std::string Key;
  TSettingValue Value;
  std::string From;
  bool operator==(const TSetting&) const = default;
};

class TSettings {
 public:
  // Every key of the table with its default.
  TSettings();
  // profiles: the [profiles.NAME] tables the files give, keys or none.
  explicit TSettings(std::vector<TSetting> items, std::vector<std::string> profiles = {})
      : Items(std::move(items)), Profiles(std::move(profiles)) {}

  // Each key of the table in its order, then each profile's keys, profiles by name.
  const std::vector<TSetting>& All() const { return Items; }
  // The setting in force under a key; null for a profile's key no file gives.
  const TSetting* Find(const std::string& key) const;

  // A value by its key, empty or nullopt when not set. A key the table does not have, or of
  // another type, is the caller's mistake: std::invalid_argument.
  std::string Text(const std::string& key) const;
  bool Flag(const std::string& key) const;
  std::optional<int64_t> Integer(const std::string& key) const;
  std::optional<double> Number(const std::string& key) const;

  // The names of the [profiles.NAME] tables the files give, sorted.
  std::vector<std::string> ProfileNames() const;
  // Whether a file gives a [profiles.NAME] table of that name, even one with no key: a profile
  // that judges nothing, which a station or --profile may still name.
  bool HasProfile(const std::string& name) const;

 private:
  const TSettingValue& Value(const std::string& key, TSettingType type) const;
  std::vector<TSetting> Items;
  std::vector<std::string> Profiles;
};

// An error or a warning, and where: the file, the line and column counted from 1 (0 when not
// known) and the key as the file spells it (empty when it is the whole file).
struct TSettingsNotice {
  std::string File;
  int Line = 0;
  int Column = 0;
  std::string Key;
  std::string Message;  // English
  // "FILE:LINE:COLUMN: KEY: MESSAGE", leaving out what is not known.
  std::string Text() const;
  bool operator==(const TSettingsNotice&) const = default;
};

struct TSettingsLoad {
  // What is in force; only the defaults when there is any error, since a workshop's file half
  // read would put wrong names on records.
  TSettings Settings;
  // A file that does not parse, a key of the wrong type, a file that cannot be read, the
  // file VESTREL_CONFIG names missing, a limit no figure could meet (negative, a minimum above
  // its maximum) or a station.profile that names no profile. Each file stops at its first parse
  // error; every key of the wrong type is listed.
  std::vector<TSettingsNotice> Errors;
  // Keys and tables this program does not know (a newer program's, or a slip), ignored, in
  // the order of the files and, within one, of their lines.
  std::vector<TSettingsNotice> Warnings;

  bool Ok() const { return Errors.empty(); }
  // Every error, a line each: the one message the caller shows.
  std::string ErrorText() const;
};

// The files to read, in order: a later file's keys win over an earlier one's.
struct TSettingsPlaces {
  std::vector<std::string> Files;  // UTF-8
  // The files were named (VESTREL_CONFIG): a missing one is an error, not a file not written.
  bool Named = false;
};

// Where the settings are, from the environment:
// - VESTREL_CONFIG=PATH: that file alone, which must exist;
// - Linux: /etc/vestrel/vestrel.toml, then $XDG_CONFIG_HOME/vestrel/vestrel.toml
//   (~/.config/vestrel/vestrel.toml when XDG_CONFIG_HOME is unset or not absolute);
//   VESTREL_TEST_ROOT=DIR, for tests alone, reads DIR/etc/vestrel/vestrel.toml instead of
//   the real one, which a test may not write;
// - Windows: %PROGRAMDATA%\Vestrel\vestrel.toml, then %APPDATA%\Vestrel\vestrel.toml.
TSettingsPlaces SettingsPlaces();

// The settings from those files; a file not there is skipped, unless it was named.
TSettingsLoad LoadSettings(const TSettingsPlaces& places);
TSettingsLoad LoadSettings();
