// Port discovery on Windows. The ports that exist now are the values under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver writes when its port starts and
// removes when it goes (value: the driver's device, data: "COM3"). What each port is comes from
// the device of the Ports class whose "PortName" is that name, through SetupAPI; a port no such
// device claims (a virtual port, one whose driver installs no device) is still listed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: these build on its types.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "DeviceIds.h"
#include "PortList.h"

namespace {

constexpr wchar_t SerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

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

// One call for the usual property, which fits the buffer; a second only for a longer one. Every
// call is a round trip to the registry, which is most of what listing costs.
std::wstring StringProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring text(256, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                         reinterpret_cast<BYTE*>(text.data()),
                                         static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                                         &bytes)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    text.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE*>(text.data()), bytes, nullptr))
      return {};
  }
  if (type != REG_SZ && type != REG_MULTI_SZ) return {};
  text.resize(bytes / sizeof(wchar_t));
  return text;  // a REG_MULTI_SZ keeps its inner terminators; Single cuts a REG_SZ at its own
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

// The "PortName" a Ports-class device's driver writes under its device key.
std::wstring PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t data[256];
  DWORD bytes = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  std::wstring name;
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    data[bytes / sizeof(wchar_t)] = L'\0';
    name = data;
  }
  RegCloseKey(key);
  return name;
}

// What the present devices of the Ports class say of themselves, by their upper-case port name.
std::map<std::wstring, TDeviceFacts> PortDevices() {
  std::map<std::wstring, TDeviceFacts> devices;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    const std::wstring portName = PortNameOf(set, device);
    if (portName.empty()) continue;  // a printer port, or a port not started
    TDeviceFacts facts;
    facts.FriendlyName = Single(StringProperty(set, device, SPDRP_FRIENDLYNAME));
    facts.DeviceDescription = Single(StringProperty(set, device, SPDRP_DEVICEDESC));
    facts.Manufacturer = Single(StringProperty(set, device, SPDRP_MFG));
    facts.Service = Single(StringProperty(set, device, SPDRP_SERVICE));
    facts.HardwareIds = MultiString(StringProperty(set, device, SPDRP_HARDWAREID));
    wchar_t instance[MAX_DEVICE_ID_LEN + 1];
    if (SetupDiGetDeviceInstanceIdW(set, &device, instance, static_cast<DWORD>(std::size(instance)),
                                    nullptr)) {
      facts.InstanceId = Utf8(instance);
    }
    devices.emplace(Upper(portName), std::move(facts));
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
}

TPortInfo Bare(const std::wstring& name) {
  TPortInfo port;
  port.Name = Utf8(name);
  port.Path = "\\\\.\\" + port.Name;  // what the port class opens
  return port;
}

// The ports named, described. The device database is read once for all of them.
std::vector<TPortInfo> Describe(const std::vector<std::wstring>& names) {
  std::vector<TPortInfo> ports;
  if (names.empty()) return ports;
  const std::map<std::wstring, TDeviceFacts> devices = PortDevices();
  for (const std::wstring& name : names) {
    TPortInfo port = Bare(name);
    const auto found = devices.find(Upper(name));
    DescribePort(found != devices.end() ? found->second : TDeviceFacts{}, port);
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

int TPortMonitor::Fd() const { return -1; }

void* TPortMonitor::Event() const { return Impl->Changed; }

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
