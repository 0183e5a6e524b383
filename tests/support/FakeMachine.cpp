#include "FakeMachine.h"

#include <link.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// One device of umockdev's text format: "P:" its sysfs path, "E:" udev properties, "A:" sysfs
// attributes, "L:" sysfs links. Nodes in /dev are made by TFakeMachine itself: umockdev keeps those
// it makes for the rest of the test bed's life, and the same terminal name must come back after an
// unplug.
struct TDevice {
  std::string Text;
  explicit TDevice(const std::string& path) : Text("P: " + path + "\n") {}
  TDevice& Property(const std::string& key, const std::string& value) {
    return value.empty() ? *this : Line("E", key + "=" + value);
  }
  TDevice& Attribute(const std::string& key, const std::string& value) {
    return value.empty() ? *this : Line("A", key + "=" + value);
  }
  // libudev reads a device's driver from its sysfs link; only the link's last part counts.
  TDevice& Driver(const std::string& name) {
    return name.empty() ? *this : Line("L", "driver=../../../bus/drivers/" + name);
  }
  TDevice& Line(const char* tag, const std::string& text) {
    Text += std::string(tag) + ": " + text + "\n";
    return *this;
  }
};

void Load(UMockdevTestbed* testbed, const std::string& devices) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, devices.c_str(), &error)) {
    const std::string why = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("umockdev refused the fake devices: " + why);
  }
}

TDevice Terminal(const std::string& path, const std::string& tty) {
  TDevice d(path);
  d.Property("SUBSYSTEM", "tty").Property("DEVNAME", tty);  // relative, as the kernel has it
  return d;
}

}  // namespace

TFakeMachine::TFakeMachine() : Testbed(umockdev_testbed_new()) {}

TFakeMachine::~TFakeMachine() { g_object_unref(Testbed); }

std::string TFakeMachine::Plug(const TFakeUsbAdapter& a) {
  const std::string socket = "1-" + std::to_string(++Sockets);
  const std::string device = "/devices/pci0000:00/0000:00:14.0/usb1/" + socket;
  const std::string interface = device + "/" + socket + ":1.0";
  std::string text = TDevice(device)
                         .Property("SUBSYSTEM", "usb")
                         .Property("DEVTYPE", "usb_device")
                         .Driver("usb")
                         .Attribute("idVendor", a.VendorId)
                         .Attribute("idProduct", a.ProductId)
                         .Attribute("product", a.Product)
                         .Attribute("manufacturer", a.Manufacturer)
                         .Attribute("serial", a.Serial)
                         .Text;
  text += "\n" + TDevice(interface)
                     .Property("SUBSYSTEM", "usb")
                     .Property("DEVTYPE", "usb_interface")
                     .Driver(a.Driver)
                     .Attribute("bInterfaceNumber", "00")
                     .Text;
  std::string terminalParent = interface;
  if (!a.Acm) {
    terminalParent = interface + "/" + a.Tty;
    text +=
        "\n" + TDevice(terminalParent).Property("SUBSYSTEM", "usb-serial").Driver(a.Driver).Text;
  }
  // What udev's rules add to the terminal: the ids and the by-id link.
  text += "\n" + Terminal(terminalParent + "/tty/" + a.Tty, a.Tty)
                     .Property("ID_VENDOR_ID", a.VendorId)
                     .Property("ID_MODEL_ID", a.ProductId)
                     .Property("ID_SERIAL_SHORT", a.Serial)
                     .Property("ID_MODEL_FROM_DATABASE", a.ModelFromDatabase)
                     .Property("DEVLINKS", a.ById)
                     .Text;
  MakeNode(a.Tty, a.Line);
  Load(Testbed, text);
  std::vector<std::string>& tree = Devices["/sys" + device];
  tree = {"/sys" + device, "/sys" + interface};
  if (!a.Acm) tree.push_back("/sys" + terminalParent);
  tree.push_back("/sys" + terminalParent + "/tty/" + a.Tty);
  return "/sys" + device;
}

void TFakeMachine::Unplug(const std::string& handle) {
  const auto plugged = Devices.find(handle);
  if (plugged == Devices.end()) return;
  // Deepest first, so that umockdev drops each device's class and bus links with it (the
  // same terminal name is plugged in again later).
  const std::vector<std::string>& tree = plugged->second;
  umockdev_testbed_uevent(Testbed, tree.back().c_str(), "remove");
  for (auto d = tree.rbegin(); d != tree.rend(); ++d) {
    umockdev_testbed_remove_device(Testbed, d->c_str());
  }
  RemoveNode(tree.back().substr(tree.back().rfind('/') + 1));
  Devices.erase(plugged);
}

void TFakeMachine::Add(const TFakeTerminal& t) {
  std::string text;
  std::string path = "/devices/virtual/tty/" + t.Tty;
  if (!t.Parent.empty()) {
    const std::string parent = "/devices/" + t.Parent;
    gchar* sys = umockdev_testbed_get_sys_dir(Testbed);
    const bool known = g_file_test((std::string(sys) + parent).c_str(), G_FILE_TEST_IS_DIR);
    g_free(sys);
    if (!known) {
      text = TDevice(parent).Property("SUBSYSTEM", "platform").Driver(t.Driver).Text + "\n";
    }
    path = parent + "/tty/" + t.Tty;
  }
  text += Terminal(path, t.Tty).Attribute("type", t.Type).Text;
  MakeNode(t.Tty, "");
  Load(Testbed, text);
}

void TFakeMachine::MakeNode(const std::string& tty, const std::string& line) {
  gchar* root = umockdev_testbed_get_root_dir(Testbed);
  const std::string dev = std::string(root) + "/dev";
  g_free(root);
  g_mkdir_with_parents(dev.c_str(), 0755);
  const std::string node = dev + "/" + tty;
  const bool made = line.empty() ? g_file_set_contents(node.c_str(), "", 0, nullptr)
                                 : symlink(line.c_str(), node.c_str()) == 0;
  if (!made) throw std::runtime_error("cannot make the fake node " + node);
}

void TFakeMachine::RemoveNode(const std::string& tty) {
  gchar* root = umockdev_testbed_get_root_dir(Testbed);
  unlink((std::string(root) + "/dev/" + tty).c_str());
  g_free(root);
}

void TFakeMachine::AddLegacyPc() {
  Add({"ttyS0", "pnp0/00:04", "serial", "4"});
  Add({"ttyS1", "pnp0/00:05", "serial", "4"});
  for (int n = 2; n < 32; ++n) {
    Add({"ttyS" + std::to_string(n), "platform/serial8250", "serial8250", "0"});
  }
  for (const char* tty : {"console", "ptmx", "tty0", "tty1", "tty2", "tty3"})
    Add({tty, "", "", ""});
}

namespace {

// The path of the dynamic AddressSanitizer runtime in this process, or empty.
std::string AsanRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/libasan.so") != nullptr) {
          *static_cast<std::string*>(out) = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

}  // namespace

void RunUnderUmockdev(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
  // The sanitizer runtime insists on coming first among the loaded libraries.
  std::string value = AsanRuntime();
  if (!value.empty()) value += ":";
  value += "libumockdev-preload.so.0";
  if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
  setenv("LD_PRELOAD", value.c_str(), 1);
  execv("/proc/self/exe", argv);
  std::perror("running again under umockdev's preload library");
  std::exit(127);
}
