// fake-ports: plugs and unplugs made-up serial ports in a wine prefix, for the scripts that try
// vestrel.exe and vestrel-cli.exe with adapters coming and going.
//   fake-ports plug COMn [SERIAL]     an FTDI adapter, with SERIAL as its serial number
//   fake-ports plug-bare COMn         a port no device claims
//   fake-ports unplug COMn [SERIAL]
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "FakePorts.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake-ports plug|plug-bare|unplug COMn [SERIAL]\n");
    return 64;
  }
  const std::string name = argv[2];
  TFakePort port = FakeFtdi(name, argc > 3 ? argv[3] : "FT" + name);
  try {
    if (std::strcmp(argv[1], "plug") == 0) {
      PlugFakePort(port);
    } else if (std::strcmp(argv[1], "plug-bare") == 0) {
      PlugFakePort({.Name = name});
    } else if (std::strcmp(argv[1], "unplug") == 0) {
      UnplugFakePort(port);
    } else {
      std::fprintf(stderr, "fake-ports: unknown command %s\n", argv[1]);
      return 64;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-ports: %s\n", e.what());
    return 1;
  }
  return 0;
}
