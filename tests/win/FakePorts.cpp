/*
 * Makes serial ports appear and disappear by writing to the registry and, for ports with an
 * instance id, through SetupAPI. Plugging registers the device before the SERIALCOMM value is
 * written, and a failed step throws with the system's error code. Unplugging ignores the errors of
 * its system calls, so it also clears up after a plug that stopped halfway. No state is kept here
 * between calls: both directions derive the value name and the device from the same TFakePort, so
 * a later process can unplug what an earlier one plugged.
 */
#include "FakePorts.h"

#include <windows.h>
// windows.h first: these build on its types.
#include <devguid.h>
#include <setupapi.h>

#include <stdexcept>

namespace {

constexpr wchar_t SerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The first call only measures, the second converts. The length is passed explicitly, so no
// terminating NUL is counted in the result. Empty input returns early because MultiByteToWideChar
// treats a length of 0 as an error.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The default argument is evaluated at each call. Registry functions return their error instead of
// setting the last one, so their callers pass it in.
[[noreturn]] void Fail(const std::string& step, DWORD error = GetLastError()) {
  throw std::runtime_error(step + " failed: error " + std::to_string(error));
}

// What the driver's name for its device would be: one value per port.
std::wstring ValueName(const TFakePort& port) { return L"\\Device\\VestrelFake" + Wide(port.Name); }

void SetProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, const std::wstring& text,
                 const char* what) {
  if (text.empty()) return;
  // The size is in bytes and includes the closing NUL: "FTDI" gives (4 + 1) * 2 = 10. For the
  // hardware ids this extra NUL is the one that ends the list.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  if (!SetupDiSetDeviceRegistryPropertyW(set, &device, property,
                                         reinterpret_cast<const BYTE*>(text.c_str()), bytes)) {
    Fail(std::string("setting the ") + what);
  }
}

void RemoveDevice(const TFakePort& port);

void MakeDevice(const TFakePort& port) {
  // A run killed halfway leaves its devices behind in the prefix.
  RemoveDevice(port);
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) Fail("SetupDiCreateDeviceInfoList");
  try {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    const std::wstring description = Wide(port.DeviceDescription);
    // With creation flags of 0 the name is taken as the complete instance id, and one already
    // registered is refused, hence the removal first.
    if (!SetupDiCreateDeviceInfoW(set, Wide(port.InstanceId).c_str(), &GUID_DEVCLASS_PORTS,
                                  description.empty() ? nullptr : description.c_str(), nullptr, 0,
                                  &device)) {
      Fail("SetupDiCreateDeviceInfo " + port.InstanceId);
    }
    // A multi-string: each id ends in a NUL, and the list in one more (the terminator).
    std::wstring ids;
    for (const std::string& id : port.HardwareIds) ids += Wide(id) + L'\0';
    SetProperty(set, device, SPDRP_HARDWAREID, ids, "hardware ids");
    SetProperty(set, device, SPDRP_FRIENDLYNAME, Wide(port.FriendlyName), "friendly name");
    SetProperty(set, device, SPDRP_DEVICEDESC, description, "device description");
    SetProperty(set, device, SPDRP_MFG, Wide(port.Manufacturer), "manufacturer");
    if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))
      Fail("SetupDiRegisterDeviceInfo");
    // The device's own key can be created only once the device is registered.
    HKEY key =
        SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) Fail("SetupDiCreateDevRegKey");
    const std::wstring name = Wide(port.Name);
    const LONG rc =
        RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) Fail("writing PortName", static_cast<DWORD>(rc));
  } catch (...) {
    // This frees the list in memory only; a device already registered stays until RemoveDevice.
    SetupDiDestroyDeviceInfoList(set);
    throw;
  }
  SetupDiDestroyDeviceInfoList(set);
}

void RemoveDevice(const TFakePort& port) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // Opening fails for an id that was never registered, which makes removal a no-op.
  if (SetupDiOpenDeviceInfoW(set, Wide(port.InstanceId).c_str(), nullptr, 0, &device))
    SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

// "COM15" with serial "X1" gets the instance id FTDIBUS\VID_0403+PID_6001+X1A\0000, so unplugging
// needs the same serial as plugging.
TFakePort FakeFtdi(const std::string& name, const std::string& serial) {
  return {.Name = name,
          .InstanceId = "FTDIBUS\\VID_0403+PID_6001+" + serial + "A\\0000",
          .FriendlyName = "USB Serial Port (" + name + ")",
          .DeviceDescription = "USB Serial Port",
          .Manufacturer = "FTDI",
          .HardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6001"}};
}

void PlugFakePort(const TFakePort& port) {
  if (!port.InstanceId.empty()) MakeDevice(port);
  // Volatile, as Windows makes it: the key is rebuilt at every start.
  HKEY key = nullptr;
  // Opens the key if it already exists; the volatile option counts only when it is created here.
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) Fail("opening SERIALCOMM", static_cast<DWORD>(rc));
  const std::wstring name = Wide(port.Name);
  rc = RegSetValueExW(key, ValueName(port).c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(name.c_str()),
                      static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) Fail("writing the port's value", static_cast<DWORD>(rc));
}

// Counted before it is plugged: a port half made up is taken away as well.
void TFakePorts::Plug(const TFakePort& port) {
  Ports.push_back(port);
  PlugFakePort(port);
}

TFakePorts::~TFakePorts() {
  for (const TFakePort& port : Ports) UnplugFakePort(port);
}

void UnplugFakePort(const TFakePort& port) {
  HKEY key = nullptr;
  // Opened, not created, so unplugging never makes the key; the device is removed even if this
  // fails.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SerialComm, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, ValueName(port).c_str());
    RegCloseKey(key);
  }
  if (!port.InstanceId.empty()) RemoveDevice(port);
}
