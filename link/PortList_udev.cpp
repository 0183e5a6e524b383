// Port discovery on Linux, through libudev: the devices of the tty class, less the terminals
// that are not serial ports, with what udev and sysfs know of the hardware behind each.
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "PortList.h"

namespace {

struct TUdevUnref {
  void operator()(udev* p) const { udev_unref(p); }
  void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
  void operator()(udev_device* p) const { udev_device_unref(p); }
  void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};
template <typename T>
using TUdevPtr = std::unique_ptr<T, TUdevUnref>;

std::string Trimmed(const char* s) {
  if (s == nullptr) return {};
  std::string_view v(s);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return std::string(v);
}

// A USB id as four lowercase hex digits, or empty when the text is not one.
std::string UsbId(const char* s) {
  std::string id = Trimmed(s);
  if (id.size() != 4) return {};
  for (char& c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The name SetPortName maps back to this node: the node less "/dev/" (the port class puts
// "/dev/" in front of a name without a slash), or the whole node where it lies elsewhere.
std::string NameOf(const std::string& path) {
  return StartsWith(path, "/dev/") && path.find('/', 5) == std::string::npos ? path.substr(5)
                                                                             : path;
}

// TIOCGSERIAL's answer, for kernels whose serial core does not yet show the port's type in
// sysfs. A port that cannot be opened (no permission, busy) counts as absent, since we cannot
// tell.
bool UartBehindNode(const char* node) {
  const int fd = open(node, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct info{};
  const bool known = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  close(fd);
  return known;
}

// Whether a terminal of the tty class is a serial port somebody could plug a sensor into.
//
// - A terminal the serial core registered (ttyS, ttyAMA, ...) shows the UART type in its
//   sysfs attribute `type`, the same number TIOCGSERIAL reports; 0 is PORT_UNKNOWN, no UART.
//   The 8250 driver registers ttyS0 to ttyS31 whether or not the hardware exists, and the
//   placeholders are all type 0. Reading sysfs needs neither the dialout group nor an open of
//   a port another program may be using. Without the attribute (older kernels), a port of the
//   "serial8250" driver is asked with TIOCGSERIAL, as Qt's port information does.
// - Any other terminal with a device behind it (USB serial adapters, CDC ACM modems, UARTs of
//   other drivers) is a port.
// - A terminal with no device behind it is a virtual console, the console or ptmx, except
//   Bluetooth RFCOMM links (rfcomm*), USB gadget ports (ttyGS*) and null-modem pairs (tnt*),
//   which are serial lines without a device of their own.
bool IsSerialPort(udev_device* tty, const char* node) {
  if (const char* type = udev_device_get_sysattr_value(tty, "type")) {
    return Trimmed(type) != "0";
  }
  udev_device* parent = udev_device_get_parent(tty);
  if (parent != nullptr) {
    const char* driver = udev_device_get_driver(parent);
    if (driver != nullptr && std::strcmp(driver, "serial8250") == 0) return UartBehindNode(node);
    return true;
  }
  const std::string_view name = udev_device_get_sysname(tty);
  return StartsWith(name, "rfcomm") || StartsWith(name, "ttyGS") || StartsWith(name, "tnt");
}

// What the hardware tells of itself. The USB strings are read from the device's own sysfs
// attributes, exactly as the device reports them (udev's ID_MODEL has its spaces turned into
// underscores); the hardware database's names stand in for strings the device lacks.
void Describe(udev_device* tty, TPortInfo& port) {
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (usb != nullptr) {
    port.Description = Trimmed(udev_device_get_sysattr_value(usb, "product"));
    port.Manufacturer = Trimmed(udev_device_get_sysattr_value(usb, "manufacturer"));
    port.SerialNumber = Trimmed(udev_device_get_sysattr_value(usb, "serial"));
    port.VendorId = UsbId(udev_device_get_sysattr_value(usb, "idVendor"));
    port.ProductId = UsbId(udev_device_get_sysattr_value(usb, "idProduct"));
  }
  if (port.Description.empty()) {
    port.Description = Trimmed(udev_device_get_property_value(tty, "ID_MODEL_FROM_DATABASE"));
  }
  if (port.Manufacturer.empty()) {
    port.Manufacturer = Trimmed(udev_device_get_property_value(tty, "ID_VENDOR_FROM_DATABASE"));
  }
  if (port.SerialNumber.empty()) {
    port.SerialNumber = Trimmed(udev_device_get_property_value(tty, "ID_SERIAL_SHORT"));
  }
  if (port.VendorId.empty()) port.VendorId = UsbId(udev_device_get_property_value(tty, "ID_VENDOR_ID"));
  if (port.ProductId.empty()) port.ProductId = UsbId(udev_device_get_property_value(tty, "ID_MODEL_ID"));

  // No name from the device or the database: a USB port is known by its driver ("ftdi_sio",
  // "cdc_acm"), which at least tells the chip; anything else is a plain serial port.
  if (port.Description.empty() && usb != nullptr) {
    if (udev_device* parent = udev_device_get_parent(tty)) {
      port.Description = Trimmed(udev_device_get_driver(parent));
    }
  }
  if (port.Description.empty()) port.Description = "Porta serial";

  // udev's persistent name for this adapter, the same whichever order things were plugged in.
  const std::string links = Trimmed(udev_device_get_property_value(tty, "DEVLINKS"));
  for (size_t at = 0; at < links.size();) {
    size_t end = links.find(' ', at);
    if (end == std::string::npos) end = links.size();
    const std::string_view link(links.data() + at, end - at);
    if (StartsWith(link, "/dev/serial/by-id/")) {
      port.StablePath = std::string(link);
      break;
    }
    at = end + 1;
  }
}

// The port on this tty device, or false when it is none.
bool PortOf(udev_device* tty, TPortInfo& port) {
  const char* node = udev_device_get_devnode(tty);
  if (node == nullptr || !IsSerialPort(tty, node)) return false;
  port.Path = node;
  port.Name = NameOf(port.Path);
  Describe(tty, port);
  return true;
}

// Compares runs of digits as numbers, so that ttyUSB10 comes after ttyUSB9.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] == '0') ++ei;  // leading zeros do not make a number larger
      while (ej < b.size() && b[ej] == '0') ++ej;
      size_t ni = ei, nj = ej;
      while (ni < a.size() && digit(a[ni])) ++ni;
      while (nj < b.size() && digit(b[nj])) ++nj;
      if (ni - ei != nj - ej) return ni - ei < nj - ej;
      const int c = a.compare(ei, ni - ei, b, ej, nj - ej);
      if (c != 0) return c < 0;
      i = ni;
      j = nj;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal as numbers ("ttyS01", "ttyS1"): any fixed order
}

}  // namespace

std::vector<TPortInfo> ListPorts() {
  std::vector<TPortInfo> ports;
  const TUdevPtr<udev> context(udev_new());
  if (!context) return ports;
  const TUdevPtr<udev_enumerate> scan(udev_enumerate_new(context.get()));
  if (!scan) return ports;
  udev_enumerate_add_match_subsystem(scan.get(), "tty");
  udev_enumerate_scan_devices(scan.get());

  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
    const TUdevPtr<udev_device> tty(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    TPortInfo port;
    if (tty && PortOf(tty.get(), port)) ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(),
            [](const TPortInfo& a, const TPortInfo& b) { return NaturalLess(a.Path, b.Path); });
  return ports;
}

struct TPortMonitor::TImpl {
  TUdevPtr<udev> Context;
  TUdevPtr<udev_monitor> Monitor;
};

// udev's own events, sent once its rules have run, so that the by-id link and the hardware
// database's names are in them. Where udevd does not run (a container), none arrive.
TPortMonitor::TPortMonitor() : Impl(std::make_unique<TImpl>()) {
  Impl->Context.reset(udev_new());
  if (!Impl->Context) return;
  Impl->Monitor.reset(udev_monitor_new_from_netlink(Impl->Context.get(), "udev"));
  if (!Impl->Monitor ||
      udev_monitor_filter_add_match_subsystem_devtype(Impl->Monitor.get(), "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(Impl->Monitor.get()) < 0) {
    Impl->Monitor.reset();
  }
}

TPortMonitor::~TPortMonitor() = default;

int TPortMonitor::Fd() const {
  return Impl->Monitor ? udev_monitor_get_fd(Impl->Monitor.get()) : -1;
}

// Events are folded into their net effect, so that applying Removed first and Added second
// ends in the right list whatever happened in between: a port unplugged and plugged in again
// is in both, a port plugged in and unplugged again only in Removed.
TPortChanges TPortMonitor::ReadChanges() {
  TPortChanges changes;
  if (!Impl->Monitor) return changes;
  const auto dropAdded = [&](const std::string& path) {
    std::erase_if(changes.Added, [&](const TPortInfo& p) { return p.Path == path; });
  };
  // The socket is non-blocking: receive_device answers null once the queue is empty.
  while (const TUdevPtr<udev_device> dev{udev_monitor_receive_device(Impl->Monitor.get())}) {
    const char* action = udev_device_get_action(dev.get());
    const char* node = udev_device_get_devnode(dev.get());
    if (action == nullptr || node == nullptr) continue;
    if (std::strcmp(action, "add") == 0) {
      TPortInfo port;
      if (!PortOf(dev.get(), port)) continue;
      dropAdded(port.Path);
      changes.Added.push_back(std::move(port));
    } else if (std::strcmp(action, "remove") == 0) {
      dropAdded(node);
      const bool known = std::any_of(changes.Removed.begin(), changes.Removed.end(),
                                     [&](const TPortInfo& p) { return p.Path == node; });
      if (!known) {
        TPortInfo port;
        port.Path = node;
        port.Name = NameOf(port.Path);
        changes.Removed.push_back(std::move(port));
      }
    }
  }
  return changes;
}
