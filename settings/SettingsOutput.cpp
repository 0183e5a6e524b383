#include "SettingsOutput.h"

#include <charconv>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

bool NeedsQuotes(const std::string& text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == '(') return true;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == '"') return true;
  return false;
}

ordered_json ValueJson(const TSettingValue& value) {
  return std::visit(
      [](const auto& v) -> ordered_json {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
          return nullptr;
        else
          return v;
      },
      value);
}

}  // namespace

std::string SettingValueText(const TSettingValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "(not set)";
  if (const auto* text = std::get_if<std::string>(&value))
    return NeedsQuotes(*text) ? ordered_json(*text).dump() : *text;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
  // The shortest text that reads back as the same number: 2.5, not 2.500000.
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(value)).ptr;
  return std::string(buffer, end);
}

std::string SettingsText(const TSettings& settings) {
  std::string text;
  for (const TSetting& s : settings.All())
    text += s.Key + ": " + SettingValueText(s.Value) + "  (from " + s.From + ")\n";
  return text;
}

ordered_json SettingsJson(const TSettings& settings) {
  ordered_json out = ordered_json::object();
  bool profiles = false;
  for (const TSetting& s : settings.All()) {
    ordered_json* at = &out;
    for (size_t start = 0;;) {
      size_t dot = s.Key.find('.', start);
      std::string part = s.Key.substr(start, dot == std::string::npos ? dot : dot - start);
      if (dot == std::string::npos) {
        (*at)[part] = {{"value", ValueJson(s.Value)}, {"from", s.From}};
        break;
      }
      at = &(*at)[part];
      start = dot + 1;
    }
    profiles = profiles || s.Key.rfind("profiles.", 0) == 0;
  }
  if (!profiles) out["profiles"] = ordered_json::object();
  return out;
}

ordered_json NoticeJson(const TSettingsNotice& notice) {
  auto known = [](int n) -> ordered_json {
    if (n > 0) return n;
    return nullptr;
  };
  return {{"file", notice.File},
          {"line", known(notice.Line)},
          {"column", known(notice.Column)},
          {"key", notice.Key.empty() ? ordered_json(nullptr) : ordered_json(notice.Key)},
          {"message", notice.Message}};
}
