// Port discovery on Linux, through libudev: the devices of the tty class, less the terminals
// that are not serial ports, with what udev and sysfs know of the hardware behind each.
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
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

// A sysfs attribute's text without the surrounding white space; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[64];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n < 0) return std::nullopt;
  buf[n] = '\0';
  return Trimmed(buf);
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
// - A terminal with no device behind it (under /sys/devices/virtual) is a virtual console,
//   the console, ptmx or the like, except Bluetooth RFCOMM links (rfcomm*), USB gadget ports
//   (ttyGS*) and null-modem pairs (tnt*), which are serial lines without a device of their own.
// - Any other terminal has a device behind it (a USB serial adapter, a CDC ACM modem, a UART
//   of another driver) and is a port.
//
// Most of the answer is in sysfs, read directly: listing a machine's terminals costs a
// fraction of what building a udev device for each would.
enum class TKind { NoPort, Port, AskTheDriver };

TKind KindOf(const std::string& attributes, std::string_view devpath, std::string_view sysname) {
  if (const std::optional<std::string> type = ReadAttribute(attributes + "/type")) {
    return *type == "0" ? TKind::NoPort : TKind::Port;
  }
  if (devpath.find("/devices/virtual/") != std::string_view::npos) {
    return StartsWith(sysname, "rfcomm") || StartsWith(sysname, "ttyGS") ||
                   StartsWith(sysname, "tnt")
               ? TKind::Port
               : TKind::NoPort;
  }
  return TKind::AskTheDriver;
}

bool IsSerialPort(udev_device* tty, const char* node) {
  const std::string syspath = udev_device_get_syspath(tty);
  switch (KindOf(syspath, syspath, udev_device_get_sysname(tty))) {
    case TKind::NoPort:
      return false;
    case TKind::Port:
      return true;
    case TKind::AskTheDriver:
      break;
  }
  udev_device* parent = udev_device_get_parent(tty);
  const char* driver = parent != nullptr ? udev_device_get_driver(parent) : nullptr;
  return driver == nullptr || std::strcmp(driver, "serial8250") != 0 || UartBehindNode(node);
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
  if (port.VendorId.empty())
    port.VendorId = UsbId(udev_device_get_property_value(tty, "ID_VENDOR_ID"));
  if (port.ProductId.empty())
    port.ProductId = UsbId(udev_device_get_property_value(tty, "ID_MODEL_ID"));

  // No name from the device or the database: a USB port is known by its driver ("ftdi_sio",
  // "cdc_acm"), which at least tells the chip. Anything else is left undescribed: the window
  // says what a plain serial port is in the operator's language, a script sees no description.
  if (port.Description.empty() && usb != nullptr) {
    if (udev_device* parent = udev_device_get_parent(tty)) {
      port.Description = Trimmed(udev_device_get_driver(parent));
    }
  }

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

}  // namespace

// The terminals are read off /sys/class/tty; a udev device is made only for those that the
// rule does not rule out from sysfs alone.
std::vector<TPortInfo> ListPorts() {
  std::vector<TPortInfo> ports;
  const TUdevPtr<udev> context(udev_new());
  if (!context) return ports;
  DIR* dir = opendir("/sys/class/tty");
  if (dir == nullptr) return ports;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string link = "/sys/class/tty/" + std::string(name);
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    // "../../devices/...": the device's own path, which udev takes without resolving links.
    const std::string_view relative(target);
    if (!StartsWith(relative, "../../devices/")) continue;
    if (KindOf(link, relative, name) == TKind::NoPort) continue;
    const std::string syspath = "/sys/" + std::string(relative.substr(6));
    const TUdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), syspath.c_str()));
    TPortInfo port;
    if (tty && PortOf(tty.get(), port)) ports.push_back(std::move(port));
  }
  closedir(dir);
  std::sort(ports.begin(), ports.end(), PortOrder);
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

TInputHandle TPortMonitor::InputHandle() const {
  return Impl->Monitor ? udev_monitor_get_fd(Impl->Monitor.get()) : NullPortHandle;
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
