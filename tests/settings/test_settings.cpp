// The settings file on real files in scratch folders, standing for the computer's and the
// login's places: which file wins, what a broken or newer file does, and the listing's forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Account.h"
#include "Host.h"
#include "ProfileLimits.h"
#include "RecordsTest.h"  // TScratchDir, TScopedEnv
#include "Settings.h"
#include "SettingsOutput.h"

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  TScratchDir Dir;

  // A file under the scratch folder, its folders made; its path as the loader gets it.
  std::string Write(const std::string& relative, const std::string& text) {
    fs::path path = (Dir.Path / PathFromUtf8(relative)).make_preferred();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // What the settings of the files are, with no error.
  TSettings Load(const std::vector<std::string>& files) {
    TSettingsLoad load = LoadSettings({files, false});
    EXPECT_TRUE(load.Ok()) << load.ErrorText();
    return load.Settings;
  }
};

// Where a setting in force came from.
std::string From(const TSettings& settings, const std::string& key) {
  const TSetting* s = settings.Find(key);
  return s != nullptr ? s->From : "<not in force>";
}

TEST_F(SettingsTest, WithNoFileEveryKeyHasItsDefault) {
  for (const auto& files :
       {std::vector<std::string>{}, {Dir / "etc/vestrel.toml", Dir / "home/vestrel.toml"}}) {
    TSettingsLoad load = LoadSettings({files, false});
    EXPECT_TRUE(load.Ok()) << load.ErrorText();
    EXPECT_TRUE(load.Warnings.empty());
    const TSettings& s = load.Settings;
    ASSERT_EQ(s.All().size(), SettingKeys().size());
    for (const TSetting& setting : s.All()) EXPECT_EQ(setting.From, DefaultSource) << setting.Key;
    EXPECT_EQ(s.Text("workshop.name"), "");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.Find("workshop.document")->Value));
    EXPECT_EQ(s.Text("station.name"), ComputerName());
    EXPECT_EQ(s.Text("station.operator"), UserDisplayName());
    EXPECT_FALSE(s.Text("station.operator").empty());
    EXPECT_FALSE(s.Flag("station.ask_vehicle"));
    EXPECT_EQ(s.Integer("limits.min_pulses_per_km"), std::nullopt);
    EXPECT_EQ(s.Number("limits.max_change_percent"), std::nullopt);
    EXPECT_TRUE(s.ProfileNames().empty());
  }
}

TEST_F(SettingsTest, TheLoginsFileWinsKeyByKey) {
  std::string machine = Write("etc/vestrel.toml", R"(
[workshop]
name = "Oficina Boa Estrada"
address = "Rua A, 1"
document = "12.345.678/0001-90"

[station]
ask_vehicle = true

[profiles.truck]
min_pulses_per_km = 2000
max_change_percent = 5
)");
  std::string login = Write("home/vestrel.toml", R"(
workshop.address = "Rua B, 2"
[station]
operator = "João Conceição"
[profiles.truck]
max_change_percent = 7.5
[profiles.bus]
min_metres = 200
)");
  TSettings s = Load({machine, login});
  EXPECT_EQ(s.Text("workshop.name"), "Oficina Boa Estrada");
  EXPECT_EQ(From(s, "workshop.name"), machine);
  EXPECT_EQ(s.Text("workshop.address"), "Rua B, 2");
  EXPECT_EQ(From(s, "workshop.address"), login);
  EXPECT_EQ(s.Text("workshop.document"), "12.345.678/0001-90");
  EXPECT_EQ(From(s, "workshop.responsible"), DefaultSource);
  EXPECT_EQ(s.Text("station.operator"), "João Conceição");
  EXPECT_EQ(From(s, "station.operator"), login);
  EXPECT_EQ(s.Text("station.name"), ComputerName());
  EXPECT_TRUE(s.Flag("station.ask_vehicle"));
  EXPECT_EQ(From(s, "station.ask_vehicle"), machine);
  // The profiles too, key by key; an integer stands for a number.
  EXPECT_EQ(s.ProfileNames(), (std::vector<std::string>{"bus", "truck"}));
  EXPECT_EQ(s.Integer("profiles.truck.min_pulses_per_km"), 2000);
  EXPECT_EQ(From(s, "profiles.truck.min_pulses_per_km"), machine);
  EXPECT_EQ(s.Number("profiles.truck.max_change_percent"), 7.5);
  EXPECT_EQ(From(s, "profiles.truck.max_change_percent"), login);
  EXPECT_EQ(s.Integer("profiles.bus.min_metres"), 200);
  EXPECT_EQ(s.Integer("profiles.bus.min_pulses_per_km"), std::nullopt);
  EXPECT_EQ(s.Find("profiles.bus.min_pulses_per_km"), nullptr);

  // The other way round, the computer's file wins.
  TSettings reversed = Load({login, machine});
  EXPECT_EQ(reversed.Text("workshop.address"), "Rua A, 1");
  EXPECT_EQ(reversed.Number("profiles.truck.max_change_percent"), 5.0);
}

// As Windows editors save it: a byte-order mark and CRLF line ends.
TEST_F(SettingsTest, AByteOrderMarkAndCrlfLineEndsRead) {
  std::string file = Write("vestrel.toml",
                           "\xEF\xBB\xBF[workshop]\r\nname = \"Oficina\"\r\n[station]\r\n"
                           "ask_vehicle = true\r\n");
  TSettings s = Load({file});
  EXPECT_EQ(s.Text("workshop.name"), "Oficina");
  EXPECT_TRUE(s.Flag("station.ask_vehicle"));
}

struct TBrokenCase {
  const char* Name;
  const char* Text;
  int Line;
  int Column;
  const char* Key;
};

TEST_F(SettingsTest, AFileThatDoesNotParseIsOneErrorNamingWhere) {
  const TBrokenCase cases[] = {
      {"unterminated string", "[workshop]\nname = \"Oficina\naddress = \"x\"\n", 2, 16,
       "workshop.name"},
      {"a bare word", "# oficina\n[station]\n  ask_vehicle = yes\n", 3, 17, "station.ask_vehicle"},
      {"a key twice", "[workshop]\nname = \"a\"\nname = \"b\"\n", 3, 8, "workshop.name"},
      {"an open header", "[station\nname = \"x\"\n", 1, 9, "station"},
      {"dotted, outside any table", "workshop.name = \n", 1, 17, "workshop.name"},
  };
  std::string good = Write("home/vestrel.toml", "[workshop]\nname = \"Certa\"\n");
  for (const TBrokenCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string file = Write("etc/vestrel.toml", c.Text);
    TSettingsLoad load = LoadSettings({{file, good}, false});
    ASSERT_EQ(load.Errors.size(), 1u) << load.ErrorText();
    const TSettingsNotice& e = load.Errors[0];
    EXPECT_EQ(e.File, file);
    EXPECT_EQ(e.Line, c.Line);
    EXPECT_EQ(e.Column, c.Column);
    EXPECT_EQ(e.Key, c.Key);
    EXPECT_FALSE(e.Message.empty());
    EXPECT_EQ(load.ErrorText(), file + ":" + std::to_string(c.Line) + ":" +
                                    std::to_string(c.Column) + ": " + c.Key + ": " + e.Message);
    // Nothing of either file is in force, not even the good one's.
    EXPECT_EQ(load.Settings.Text("workshop.name"), "");
    EXPECT_EQ(From(load.Settings, "workshop.name"), DefaultSource);
  }
}

TEST_F(SettingsTest, EveryKeyOfTheWrongTypeIsAnError) {
  std::string file = Write("vestrel.toml", R"([workshop]
name = 5
address = "Rua A"
[station]
ask_vehicle = "yes"
operator = ["Ana", "Rui"]
[limits]
min_pulses_per_km = 1500.5
max_change_percent = "5%"
max_resolution_percent = inf
min_metres = 100
[profiles]
truck = 3
[server]
url = 2026-03-05
)");
  TSettingsLoad load = LoadSettings({{file}, false});
  const std::vector<TSettingsNotice> expected = {
      {file, 2, 8, "workshop.name", "expected a string in quotes, found an integer"},
      {file, 5, 15, "station.ask_vehicle", "expected true or false, found a string"},
      {file, 6, 12, "station.operator", "expected a string in quotes, found an array"},
      {file, 8, 21, "limits.min_pulses_per_km", "expected an integer, found a float"},
      {file, 9, 22, "limits.max_change_percent", "expected a number, found a string"},
      {file, 10, 26, "limits.max_resolution_percent", "expected a finite number"},
      {file, 13, 9, "profiles.truck", "expected a table, found an integer"},
      {file, 15, 7, "server.url", "expected a string in quotes, found a date"},
  };
  EXPECT_EQ(load.Errors, expected) << load.ErrorText();
  EXPECT_EQ(load.Settings.Text("workshop.address"), "");
  EXPECT_EQ(load.Settings.Integer("limits.min_metres"), std::nullopt);
}

TEST_F(SettingsTest, AWholeTableOfTheWrongTypeIsAnError) {
  std::string file = Write("vestrel.toml", "workshop = \"Oficina\"\n");
  TSettingsLoad load = LoadSettings({{file}, false});
  ASSERT_EQ(load.Errors.size(), 1u);
  EXPECT_EQ(load.Errors[0],
            (TSettingsNotice{file, 1, 12, "workshop", "expected a table, found a string"}));
}

TEST_F(SettingsTest, UnknownKeysAndTablesAreWarningsAndTheRestHolds) {
  std::string file = Write("vestrel.toml", R"([workshop]
name = "Oficina"
colour = "azul"

[printer]
model = "X"

[[history]]
when = 1

[profiles."caminhão grande"]
min_metres = 100
[profiles.truck]
ask_vehicle = true
[station]
ask_vehicle = true
)");
  TSettingsLoad load = LoadSettings({{file}, false});
  EXPECT_TRUE(load.Ok()) << load.ErrorText();
  const std::vector<TSettingsNotice> expected = {
      {file, 3, 1, "workshop.colour", "unknown key, ignored"},
      {file, 5, 2, "printer", "unknown table, ignored"},
      {file, 8, 3, "history", "unknown table, ignored"},
      {file, 11, 11, "profiles.caminhão grande",
       "a profile's name is letters, digits, '-' and '_'; ignored"},
      {file, 14, 1, "profiles.truck.ask_vehicle", "unknown key, ignored"},
  };
  EXPECT_EQ(load.Warnings, expected);
  EXPECT_EQ(load.Warnings[0].Text(), file + ":3:1: workshop.colour: unknown key, ignored");
  EXPECT_EQ(load.Settings.Text("workshop.name"), "Oficina");
  EXPECT_TRUE(load.Settings.Flag("station.ask_vehicle"));
  EXPECT_TRUE(load.Settings.ProfileNames().empty());
}

TEST_F(SettingsTest, AFolderWhereTheFileShouldBeIsAnError) {
  fs::create_directories(Dir.Path / "vestrel.toml");
  TSettingsLoad load = LoadSettings({{Dir / "vestrel.toml"}, false});
  ASSERT_EQ(load.Errors.size(), 1u);
  EXPECT_EQ(load.ErrorText(), Dir / "vestrel.toml" + ": is a folder, not a file");
}

TEST_F(SettingsTest, ANamedFileMustExist) {
  std::string missing = Dir / "nowhere.toml";
  TSettingsLoad load = LoadSettings({{missing}, true});
  ASSERT_EQ(load.Errors.size(), 1u);
  EXPECT_EQ(load.ErrorText(), missing + ": no such file (named by VESTREL_CONFIG)");
  EXPECT_TRUE(LoadSettings({{missing}, false}).Ok());
}

TEST(Settings, AKeyTheTableLacksOrOfAnotherTypeIsTheCallersMistake) {
  TSettings s;
  EXPECT_THROW(s.Text("workshop.nome"), std::invalid_argument);
  EXPECT_THROW(s.Flag("workshop.name"), std::invalid_argument);
  EXPECT_THROW(s.Integer("limits.max_change_percent"), std::invalid_argument);
  EXPECT_THROW(s.Integer("profiles.bad name.min_metres"), std::invalid_argument);
  EXPECT_EQ(s.Integer("profiles.truck.min_metres"), std::nullopt);
}

// The places the environment gives, and the real files there read from them.
struct TPlacesCase {
  const char* Name;
  std::vector<std::pair<const char*, std::optional<std::string>>> Env;
  TSettingsPlaces Expected;
};

#ifdef _WIN32
const char* const PlaceVariables[] = {"VESTREL_CONFIG", "PROGRAMDATA", "APPDATA", "USERPROFILE"};
#else
const char* const PlaceVariables[] = {"VESTREL_CONFIG", "VESTREL_TEST_ROOT", "XDG_CONFIG_HOME",
                                      "HOME"};
#endif

TEST(SettingsPlaces, TheComputersFileThenTheLoginsOrTheOneNamed) {
#ifdef _WIN32
  const TPlacesCase cases[] = {
      {"both",
       {{"PROGRAMDATA", "C:\\ProgramData"}, {"APPDATA", "C:\\Users\\ana\\AppData\\Roaming"}},
       {{"C:\\ProgramData\\Vestrel\\vestrel.toml",
         "C:\\Users\\ana\\AppData\\Roaming\\Vestrel\\vestrel.toml"}}},
      {"no APPDATA",
       {{"PROGRAMDATA", "C:\\ProgramData"}, {"USERPROFILE", "C:\\Users\\ana"}},
       {{"C:\\ProgramData\\Vestrel\\vestrel.toml",
         "C:\\Users\\ana\\AppData\\Roaming\\Vestrel\\vestrel.toml"}}},
      {"VESTREL_CONFIG",
       {{"VESTREL_CONFIG", "D:\\oficina.toml"}, {"PROGRAMDATA", "C:\\P"}, {"APPDATA", "C:\\A"}},
       {{"D:\\oficina.toml"}, true}},
  };
#else
  const TPlacesCase cases[] = {
      {"XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", "/srv/config"}, {"HOME", "/home/ana"}},
       {{"/etc/vestrel/vestrel.toml", "/srv/config/vestrel/vestrel.toml"}}},
      {"no XDG_CONFIG_HOME",
       {{"HOME", "/home/ana"}},
       {{"/etc/vestrel/vestrel.toml", "/home/ana/.config/vestrel/vestrel.toml"}}},
      {"relative XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", "config"}, {"HOME", "/home/ana"}},
       {{"/etc/vestrel/vestrel.toml", "/home/ana/.config/vestrel/vestrel.toml"}}},
      {"no home at all", {}, {{"/etc/vestrel/vestrel.toml"}}},
      {"a test's root",
       {{"VESTREL_TEST_ROOT", "/tmp/t"}, {"HOME", "/home/ana"}},
       {{"/tmp/t/etc/vestrel/vestrel.toml", "/home/ana/.config/vestrel/vestrel.toml"}}},
      {"VESTREL_CONFIG",
       {{"VESTREL_CONFIG", "/srv/oficina.toml"}, {"HOME", "/home/ana"}},
       {{"/srv/oficina.toml"}, true}},
  };
#endif
  for (const TPlacesCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::unique_ptr<TScopedEnv>> env;
    for (const char* name : PlaceVariables) {
      auto given = std::find_if(c.Env.begin(), c.Env.end(),
                                [&](const auto& e) { return std::string(e.first) == name; });
      env.push_back(
          std::make_unique<TScopedEnv>(name, given != c.Env.end() ? given->second : std::nullopt));
    }
    TSettingsPlaces places = SettingsPlaces();
    EXPECT_EQ(places.Files, c.Expected.Files);
    EXPECT_EQ(places.Named, c.Expected.Named);
  }
}

// The real places, pointed at scratch folders: the computer's and the login's files read in
// their order, and VESTREL_CONFIG reading its file alone.
TEST_F(SettingsTest, TheEnvironmentsPlacesAreRead) {
  const std::string machineText = "[workshop]\nname = \"Oficina\"\nresponsible = \"Ana\"\n";
  const std::string loginText = "[workshop]\nresponsible = \"Rui\"\n";
#ifdef _WIN32
  std::string machineFile = Write("ProgramData/Vestrel/vestrel.toml", machineText);
  std::string loginFile = Write("Roaming/Vestrel/vestrel.toml", loginText);
  TScopedEnv machine("PROGRAMDATA", (Dir.Path / "ProgramData").string());
  TScopedEnv login("APPDATA", (Dir.Path / "Roaming").string());
#else
  std::string machineFile = Write("root/etc/vestrel/vestrel.toml", machineText);
  std::string loginFile = Write("config/vestrel/vestrel.toml", loginText);
  TScopedEnv machine("VESTREL_TEST_ROOT", (Dir.Path / "root").string());
  TScopedEnv login("XDG_CONFIG_HOME", (Dir.Path / "config").string());
#endif
  std::string named = Write("named.toml", "[station]\nname = \"bancada-3\"\n");

  TScopedEnv none("VESTREL_CONFIG", std::nullopt);
  TSettingsLoad load = LoadSettings();
  ASSERT_TRUE(load.Ok()) << load.ErrorText();
  EXPECT_EQ(load.Settings.Text("workshop.name"), "Oficina");
  EXPECT_EQ(From(load.Settings, "workshop.name"), machineFile);
  EXPECT_EQ(load.Settings.Text("workshop.responsible"), "Rui");
  EXPECT_EQ(From(load.Settings, "workshop.responsible"), loginFile);

  TScopedEnv config("VESTREL_CONFIG", named);
  load = LoadSettings();
  ASSERT_TRUE(load.Ok()) << load.ErrorText();
  EXPECT_EQ(load.Settings.Text("station.name"), "bancada-3");
  EXPECT_EQ(From(load.Settings, "station.name"), named);
  EXPECT_EQ(load.Settings.Text("workshop.name"), "");
  EXPECT_EQ(From(load.Settings, "workshop.responsible"), DefaultSource);

  fs::remove(PathFromUtf8(named));
  load = LoadSettings();
  ASSERT_EQ(load.Errors.size(), 1u);
  EXPECT_EQ(load.Errors[0].File, named);
}

#ifndef _WIN32
TEST(Account, TheGecosFieldsFirstPartElseTheLogin) {
  const std::tuple<const char*, const char*> cases[] = {
      {"Joana Silva,Sala 3,,", "Joana Silva"},
      {"João Conceição", "João Conceição"},
      {",,,", "joana"},
      {"", "joana"},
      {"  ,x", "joana"},
  };
  for (const auto& [gecos, expected] : cases)
    EXPECT_EQ(FullNameFromGecos(gecos, "joana"), expected);
  EXPECT_EQ(FullNameFromGecos(nullptr, "joana"), "joana");
}
#endif

// The listing's two forms, of settings as loaded: every key with its value and its file.
TSettings Listed() {
  TSettings defaults;
  std::vector<TSetting> items = defaults.All();
  for (TSetting& s : items) {
    if (s.Key == "workshop.name") s = {s.Key, std::string("Oficina Boa Estrada"), "/etc/v.toml"};
    if (s.Key == "workshop.address") s = {s.Key, std::string(""), "/etc/v.toml"};
    if (s.Key == "workshop.responsible") s = {s.Key, std::string(" Ana\t\"Rui\""), "/h/v.toml"};
    if (s.Key == "station.name") s = {s.Key, std::string("bancada-3"), "default"};
    if (s.Key == "station.operator") s = {s.Key, std::string("João"), "default"};
    if (s.Key == "limits.max_change_percent") s = {s.Key, 2.5, "/h/v.toml"};
  }
  items.push_back({"profiles.truck.min_metres", int64_t(200), "/h/v.toml"});
  return TSettings(items);
}

TEST(SettingsOutput, PlainLinesKeyValueAndFile) {
  EXPECT_EQ(SettingsText(Listed()),
            "workshop.name: Oficina Boa Estrada  (from /etc/v.toml)\n"
            "workshop.address: \"\"  (from /etc/v.toml)\n"
            "workshop.document: (not set)  (from default)\n"
            "workshop.responsible: \" Ana\\t\\\"Rui\\\"\"  (from /h/v.toml)\n"
            "station.name: bancada-3  (from default)\n"
            "station.operator: João  (from default)\n"
            "station.ask_vehicle: false  (from default)\n"
            "station.profile: (not set)  (from default)\n"
            "limits.min_pulses_per_km: (not set)  (from default)\n"
            "limits.max_pulses_per_km: (not set)  (from default)\n"
            "limits.max_change_percent: 2.5  (from /h/v.toml)\n"
            "limits.max_resolution_percent: (not set)  (from default)\n"
            "limits.min_metres: (not set)  (from default)\n"
            "server.url: (not set)  (from default)\n"
            "profiles.truck.min_metres: 200  (from /h/v.toml)\n");
}

TEST(SettingsOutput, JsonByTableEachValueWithItsFile) {
  nlohmann::ordered_json json = SettingsJson(Listed());
  EXPECT_EQ(json.dump(),
            R"({"workshop":{"name":{"value":"Oficina Boa Estrada","from":"/etc/v.toml"},)"
            R"("address":{"value":"","from":"/etc/v.toml"},)"
            R"("document":{"value":null,"from":"default"},)"
            R"("responsible":{"value":" Ana\t\"Rui\"","from":"/h/v.toml"}},)"
            R"("station":{"name":{"value":"bancada-3","from":"default"},)"
            R"("operator":{"value":"João","from":"default"},)"
            R"("ask_vehicle":{"value":false,"from":"default"},)"
            R"("profile":{"value":null,"from":"default"}},)"
            R"("limits":{"min_pulses_per_km":{"value":null,"from":"default"},)"
            R"("max_pulses_per_km":{"value":null,"from":"default"},)"
            R"("max_change_percent":{"value":2.5,"from":"/h/v.toml"},)"
            R"("max_resolution_percent":{"value":null,"from":"default"},)"
            R"("min_metres":{"value":null,"from":"default"}},)"
            R"("server":{"url":{"value":null,"from":"default"}},)"
            R"("profiles":{"truck":{"min_metres":{"value":200,"from":"/h/v.toml"}}}})");
  EXPECT_EQ(SettingsJson(TSettings())["profiles"], nlohmann::ordered_json::object());
}

TEST(SettingsOutput, ANoticeAsJson) {
  EXPECT_EQ(NoticeJson({"/etc/v.toml", 3, 8, "station.name", "expected a string in quotes"}).dump(),
            R"({"file":"/etc/v.toml","line":3,"column":8,"key":"station.name",)"
            R"("message":"expected a string in quotes"})");
  EXPECT_EQ(NoticeJson({"/etc/v.toml", 0, 0, "", "is a folder, not a file"}).dump(),
            R"({"file":"/etc/v.toml","line":null,"column":null,"key":null,)"
            R"("message":"is a folder, not a file"})");
}

}  // namespace

// A profile's limits as the settings give them: [limits] by default, a named profile's own keys
// alone, one with no key judging nothing; station.profile choosing among them.
TEST_F(SettingsTest, AProfilesLimitsAreItsOwnKeys) {
  const std::string file = Write("vestrel.toml", R"([limits]
min_pulses_per_km = 4000
max_change_percent = 2.5

[profiles.truck]
max_pulses_per_km = 8000
min_metres = 1000

[profiles.empty]

[station]
profile = "truck"
)");
  const TSettings s = Load({file});
  const std::optional<TLimits> byDefault = ProfileLimits(s, std::nullopt);
  ASSERT_TRUE(byDefault);
  EXPECT_EQ(byDefault->Profile, DefaultLimitsProfile);
  EXPECT_EQ(byDefault->MinPulsesPerKm, 4000);
  EXPECT_EQ(byDefault->MaxChangePercent, 2.5);
  EXPECT_EQ(byDefault->MaxPulsesPerKm, std::nullopt);
  const std::optional<TLimits> truck = ProfileLimits(s, StationProfile(s));
  ASSERT_TRUE(truck);
  EXPECT_EQ(truck->Profile, "truck");
  EXPECT_EQ(truck->MaxPulsesPerKm, 8000);
  EXPECT_EQ(truck->MinMetres, 1000);
  EXPECT_EQ(truck->MinPulsesPerKm, std::nullopt) << "nothing of [limits]";
  const std::optional<TLimits> empty = ProfileLimits(s, "empty");
  ASSERT_TRUE(empty) << "a profile with no key is a profile";
  EXPECT_TRUE(empty->Empty());
  EXPECT_EQ(ProfileLimits(s, "bus"), std::nullopt);
}

// Limits no figure could meet, and a station.profile naming no profile, are errors of the file:
// then no setting holds.
TEST_F(SettingsTest, LimitsThatCannotBeMetAreErrors) {
  const struct {
    const char* Text;
    const char* Key;
    const char* Said;
  } cases[] = {
      {"[limits]\nmax_pulses_per_km = -1\n", "limits.max_pulses_per_km", "cannot be negative"},
      {"[profiles.car]\nmax_resolution_percent = 0\n", "profiles.car.max_resolution_percent",
       "resolution of 0 %"},
      {"[limits]\nmin_pulses_per_km = 9000\nmax_pulses_per_km = 8000\n", "limits",
       "every figure would fail"},
      {"[station]\nprofile = \"bus\"\n[profiles.car]\n", "station.profile",
       "there is no [profiles.bus] table"},
  };
  for (const auto& c : cases) {
    const std::string file = Write("vestrel.toml", c.Text);
    const TSettingsLoad load = LoadSettings({{file}, false});
    ASSERT_EQ(load.Errors.size(), 1u) << c.Text;
    EXPECT_EQ(load.Errors[0].File, file);
    EXPECT_EQ(load.Errors[0].Key, c.Key);
    EXPECT_NE(load.Errors[0].Message.find(c.Said), std::string::npos) << load.Errors[0].Message;
    EXPECT_EQ(load.Settings.Text("station.profile"), "") << "no setting holds";
  }
}
