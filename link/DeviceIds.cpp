#include "DeviceIds.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

std::string Trimmed(std::string_view v) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return std::string(v);
}

std::string Upper(std::string_view v) {
  std::string s(v);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsHex4(std::string_view v) {
  return v.size() >= 4 && std::all_of(v.begin(), v.begin() + 4, [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// The four hex digits after KEY ("VID_", "PID_") in an id, lowercase; empty when absent.
std::string IdAfter(const std::string& id, std::string_view key) {
  const std::string upper = Upper(id);
  for (size_t at = upper.find(key); at != std::string::npos; at = upper.find(key, at + 1)) {
    // Only at the start of a part: "VID_" inside a longer word is not the vendor id.
    const bool starts =
        at == 0 || upper[at - 1] == '\\' || upper[at - 1] == '&' || upper[at - 1] == '+';
    const std::string_view rest = std::string_view(upper).substr(at + key.size());
    if (!starts || !IsHex4(rest)) continue;
    std::string hex(rest.substr(0, 4));
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  }
  return {};
}

// "A\B\C" as its parts.
std::vector<std::string_view> Split(std::string_view v, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t end = v.find(sep, at);
    parts.push_back(v.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

std::string SerialFrom(const std::string& instanceId) {
  const std::vector<std::string_view> parts = Split(instanceId, '\\');
  if (parts.size() != 3) return {};
  const std::string bus = Upper(parts[0]);
  if (bus == "USB") {
    // Windows makes up an instance for a device without a serial number; the made-up ones
    // have "&" in them ("6&2C24CE2E&0&4"), a device's own never does.
    if (parts[2].empty() || parts[2].find('&') != std::string_view::npos) return {};
    return std::string(parts[2]);
  }
  if (bus == "FTDIBUS") {
    // VID_0403+PID_6001+A600XYZA: the serial number with the interface's letter after it.
    const std::vector<std::string_view> fields = Split(parts[1], '+');
    if (fields.size() != 3 || fields[2].size() < 2) return {};
    return std::string(fields[2].substr(0, fields[2].size() - 1));
  }
  return {};
}

// A text an INF file gave is kept as "@oem23.inf,%ftdi.portname%;USB Serial Port": where it
// came from, then after the first ';' the text itself, which is what Windows shows. A reference
// with no text of its own ("@serial.sys,-101") says nothing a person could read.
std::string Shown(std::string_view v) {
  const std::string text = Trimmed(v);
  if (!text.starts_with('@')) return text;
  const size_t semicolon = text.find(';');
  return semicolon == std::string::npos ? std::string() : Trimmed(text.substr(semicolon + 1));
}

}  // namespace

std::string WithoutPortTail(const std::string& friendlyName, const std::string& portName) {
  std::string name = Trimmed(friendlyName);
  if (name.empty() || name.back() != ')') return name;
  const size_t open = name.rfind('(');
  if (open == std::string::npos) return name;
  const std::string inside =
      Upper(Trimmed(std::string_view(name).substr(open + 1, name.size() - open - 2)));
  const bool com = inside.size() > 3 && inside.starts_with("COM") &&
                   std::all_of(inside.begin() + 3, inside.end(),
                               [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (!com && inside != Upper(portName)) return name;
  return Trimmed(std::string_view(name).substr(0, open));
}

void DescribePort(const TDeviceRecord& device, TPortInfo& port) {
  port.Description = WithoutPortTail(Shown(device.Text(TFact::FriendlyName)), port.Name);
  if (port.Description.empty()) port.Description = Shown(device.Text(TFact::DeviceDescription));
  if (port.Description.empty()) port.Description = Trimmed(device.Text(TFact::Service));
  // "(Standard port types)" and the like, in parentheses, name a class of device, not a maker.
  port.Manufacturer = Shown(device.Text(TFact::Manufacturer));
  if (port.Manufacturer.starts_with('(') && port.Manufacturer.ends_with(')'))
    port.Manufacturer.clear();

  // The instance id first: it is the device itself, where a hardware id may be a compatible
  // id's more general form.
  const std::string instanceId = device.Text(TFact::InstanceId);
  const auto takeIds = [&port](const std::string& id) {
    const std::string vid = IdAfter(id, "VID_");
    const std::string pid = IdAfter(id, "PID_");
    if (vid.empty() || pid.empty()) return false;
    port.VendorId = vid;
    port.ProductId = pid;
    return true;
  };
  if (!takeIds(instanceId)) {
    for (const std::string& id : device.HardwareIds()) {
      if (takeIds(id)) break;
    }
  }
  port.SerialNumber = SerialFrom(instanceId);
}

void DescribePort(const TDeviceFacts& facts, TPortInfo& port) {
  class TKnown final : public TDeviceRecord {
   public:
    explicit TKnown(const TDeviceFacts& facts) : Facts(facts) {}
    std::string Text(TFact fact) const override {
      switch (fact) {
        case TFact::FriendlyName:
          return Facts.FriendlyName;
        case TFact::DeviceDescription:
          return Facts.DeviceDescription;
        case TFact::Manufacturer:
          return Facts.Manufacturer;
        case TFact::Service:
          return Facts.Service;
        case TFact::InstanceId:
          return Facts.InstanceId;
      }
      return {};
    }
    std::vector<std::string> HardwareIds() const override { return Facts.HardwareIds; }

   private:
    const TDeviceFacts& Facts;
  };
  DescribePort(TKnown(facts), port);
}
