// Port discovery on Windows. The ports that exist now are the values under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver writes when its port starts and
// removes when it goes (value: the driver's device, data: "COM3"). What each port is comes from
// the present device of the Ports class whose "PortName" is that name; a port no such device
// claims (a virtual port, one whose driver installs no device) is still listed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: these build on its types.
#include <cfgmgr32.h>

#include <algorithm>
#include <map>

#include "DeviceIds.h"
#include "PortList.h"

namespace {

constexpr wchar_t SerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr wchar_t EnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum";
constexpr wchar_t PortsClass[] = L"{4d36e978-e325-11ce-bfc1-08002be10318}";

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

// The port names under SERIALCOMM, in the registry's order; empty when the key is absent
// (Windows makes it only once some driver has a port).
std::vector<std::wstring> SerialCommNames() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SerialCommKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD index = 0;; ++index) {
    wchar_t value[256];
    DWORD valueLength = static_cast<DWORD>(std::size(value));
    wchar_t data[256];
    DWORD dataBytes = sizeof data - sizeof(wchar_t);  // room for a terminator the data may lack
    DWORD type = 0;
    const LONG rc = RegEnumValueW(key, index, value, &valueLength, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;  // too long, or not a name: not a port
    data[dataBytes / sizeof(wchar_t)] = L'\0';
    std::wstring name(data);
    while (!name.empty() && (name.back() == L' ' || name.back() == L'\0')) name.pop_back();
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  RegCloseKey(key);
  return names;
}

// Holds an open registry key; a key that would not open is empty.
class TKey {
 public:
  TKey(HKEY parent, const std::wstring& name, REGSAM access) {
    if (RegOpenKeyExW(parent, name.c_str(), 0, access, &Key) != ERROR_SUCCESS) Key = nullptr;
  }
  ~TKey() {
    if (Key != nullptr) RegCloseKey(Key);
  }
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  explicit operator bool() const { return Key != nullptr; }
  HKEY operator*() const { return Key; }

 private:
  HKEY Key = nullptr;
};

// A text value: one call for the usual one, which fits the buffer; a second only for a longer
// one. A REG_MULTI_SZ keeps its inner terminators; Single cuts a REG_SZ at its own.
std::wstring Text(HKEY key, const wchar_t* name) {
  if (key == nullptr) return {};
  DWORD type = 0;
  std::wstring text(256, L'\0');
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  LONG rc =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
  if (rc == ERROR_MORE_DATA) {
    text.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
  }
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
  text.resize(std::min<size_t>(text.size(), bytes / sizeof(wchar_t)));
  return text;
}

// The names of a key's subkeys; none for a key that did not open.
std::vector<std::wstring> Subkeys(const TKey& key) {
  std::vector<std::wstring> names;
  if (!key) return names;
  wchar_t name[256];  // the longest key name the registry allows is 255
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(std::size(name));
    const LONG rc = RegEnumKeyExW(*key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::string> MultiString(const std::wstring& text) {
  std::vector<std::string> items;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find(L'\0', at);
    if (end == at) break;
    items.push_back(Utf8(text.substr(at, end - at)));
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  return items;
}

std::string Single(const std::wstring& text) { return Utf8(text.c_str()); }

// A device's own key under Enum holds the values SetupAPI's device properties are; each is read
// when DescribePort asks for it.
class TRegistryDevice final : public TDeviceRecord {
 public:
  TRegistryDevice(HKEY key, const std::wstring& instanceId) : Key(key), InstanceId(instanceId) {}
  std::string Text(TFact fact) const override {
    switch (fact) {
      case TFact::FriendlyName:
        return Single(::Text(Key, L"FriendlyName"));
      case TFact::DeviceDescription:
        return Single(::Text(Key, L"DeviceDesc"));
      case TFact::Manufacturer:
        return Single(::Text(Key, L"Mfg"));
      case TFact::Service:
        return Single(::Text(Key, L"Service"));
      case TFact::InstanceId:
        return Utf8(InstanceId);
    }
    return {};
  }
  std::vector<std::string> HardwareIds() const override {
    return MultiString(::Text(Key, L"HardwareID"));
  }

 private:
  HKEY Key;
  const std::wstring& InstanceId;
};

// A device the configuration manager says is not in the system now (unplugged, its entry kept
// for when it comes back) may have left its port name behind for the adapter that has it now.
// Where the manager cannot say (wine has no device tree), the device is taken as present.
bool Present(const std::wstring& instanceId) {
  DEVINST node = 0;
  return CM_Locate_DevNodeW(&node, const_cast<DEVINSTID_W>(instanceId.c_str()),
                            CM_LOCATE_DEVNODE_NORMAL) != CR_NO_SUCH_DEVNODE;
}

TPortInfo Bare(const std::wstring& name) {
  TPortInfo port;
  port.Name = Utf8(name);
  port.Path = "\\\\.\\" + port.Name;  // what the port class opens
  return port;
}

// The ports named, each described by the present device of the Ports class whose
// "Device Parameters\PortName" (what its driver writes) it is. The devices are the keys under
// Enum (ENUMERATOR\DEVICE\INSTANCE), read straight from the registry: asking SetupAPI for the
// class made and destroyed a device record for every port, over twice the registry calls,
// which under wine are round trips to its server. The walk ends once every port is described.
std::vector<TPortInfo> Describe(const std::vector<std::wstring>& names) {
  std::map<std::wstring, TPortInfo> waiting;  // by upper-case name
  for (const std::wstring& name : names) waiting.emplace(Upper(name), Bare(name));
  std::vector<TPortInfo> ports;
  const TKey devices(HKEY_LOCAL_MACHINE, EnumKey, KEY_ENUMERATE_SUB_KEYS);
  for (const std::wstring& enumerator : Subkeys(devices)) {
    const TKey enumeratorKey(*devices, enumerator, KEY_ENUMERATE_SUB_KEYS);
    for (const std::wstring& device : Subkeys(enumeratorKey)) {
      const TKey deviceKey(*enumeratorKey, device, KEY_ENUMERATE_SUB_KEYS);
      for (const std::wstring& instance : Subkeys(deviceKey)) {
        if (waiting.empty()) break;
        const TKey key(*deviceKey, instance, KEY_QUERY_VALUE);
        if (!key || _wcsicmp(Text(*key, L"ClassGUID").c_str(), PortsClass) != 0) continue;
        const TKey parameters(*key, L"Device Parameters", KEY_QUERY_VALUE);
        const auto port = waiting.find(Upper(Text(*parameters, L"PortName").c_str()));
        if (port == waiting.end()) continue;
        const std::wstring instanceId = enumerator + L'\\' + device + L'\\' + instance;
        if (!Present(instanceId)) continue;
        DescribePort(TRegistryDevice(*key, instanceId), port->second);
        ports.push_back(std::move(port->second));
        waiting.erase(port);
      }
      if (waiting.empty()) break;
    }
    if (waiting.empty()) break;
  }
  for (auto& [name, port] : waiting) {
    DescribePort(TDeviceFacts{}, port);
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), PortOrder);
  return ports;
}

}  // namespace

std::vector<TPortInfo> ListPorts() { return Describe(SerialCommNames()); }

// The monitor watches HARDWARE\DEVICEMAP and everything under it, not SERIALCOMM alone: the
// key may not exist yet when nothing has a port, and is made by the first driver that starts
// one. A change anywhere else in the device map costs one reading of SERIALCOMM.
struct TPortMonitor::TImpl {
  HKEY Key = nullptr;
  HANDLE Changed = nullptr;
  std::vector<std::wstring> Known;  // the names as last read

  bool Arm() {
    return RegNotifyChangeKeyValue(Key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                   Changed, TRUE) == ERROR_SUCCESS;
  }
};

TPortMonitor::TPortMonitor() : Impl(std::make_unique<TImpl>()) {
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &Impl->Key) !=
      ERROR_SUCCESS) {
    Impl->Key = nullptr;
    return;
  }
  Impl->Changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
  if (Impl->Changed == nullptr || !Impl->Arm()) {
    if (Impl->Changed != nullptr) CloseHandle(Impl->Changed);
    Impl->Changed = nullptr;
    RegCloseKey(Impl->Key);
    Impl->Key = nullptr;
    return;
  }
  // Armed before reading: a port that comes now is both known and heard, and heard as nothing.
  Impl->Known = SerialCommNames();
}

// Closing the key ends the notification, which signals the event once more: the event goes
// after the key.
TPortMonitor::~TPortMonitor() {
  if (Impl->Key != nullptr) RegCloseKey(Impl->Key);
  if (Impl->Changed != nullptr) CloseHandle(Impl->Changed);
}

TInputHandle TPortMonitor::InputHandle() const {
  return Impl->Changed != nullptr ? Impl->Changed : NullPortHandle;
}

// The registry says what is, not what happened: the difference from the names last read is
// the change. A port renamed (a new COM number given in Device Manager) goes and comes.
TPortChanges TPortMonitor::ReadChanges() {
  TPortChanges changes;
  if (Impl->Key == nullptr) return changes;
  // Armed again before reading, so that a change made while reading signals the event anew.
  Impl->Arm();
  std::vector<std::wstring> now = SerialCommNames();
  std::vector<std::wstring> added;
  for (const std::wstring& name : now) {
    if (std::find(Impl->Known.begin(), Impl->Known.end(), name) == Impl->Known.end())
      added.push_back(name);
  }
  for (const std::wstring& name : Impl->Known) {
    if (std::find(now.begin(), now.end(), name) == now.end()) changes.Removed.push_back(Bare(name));
  }
  changes.Added = Describe(added);
  Impl->Known = std::move(now);
  return changes;
}
