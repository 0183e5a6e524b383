/*
 * Turns the program's arguments into a text to print, or into nothing when the window is to open.
 * It only compares and builds strings: nothing is printed here, and the caller hands a returned
 * text to ShowCommandLineAnswer, whose result is the exit status.
 */
#include "CommandLine.h"

#include <cstring>

namespace {

// The text must be compiled as UTF-8: on Windows it is decoded with CP_UTF8 before it reaches a
// console or a message box, and the accented menu name would come out garbled otherwise.
const char* const Help = R"(Usage: vestrel [OPTION]
Opens the window that sets up and calibrates an odometer sensor on a serial line
(115200 baud, 8N1). The operator chooses the port, opens it, watches the
sensor's status refresh every second, and either runs a manual calibration over
a known distance (10 to 2000 m) or forces a pulses-per-kilometre figure. The
window is in Brazilian Portuguese. Any argument other than these is ignored.

Options:
  -h, --help     show this help and exit, without opening the window
  -V, --version  show the version and exit, without opening the window

The port box lists COM1 to COM14 (on Linux they reach /dev/ttyS0 to
/dev/ttyS13), then the serial ports this machine has, each with what it is; any
other name can be typed: a bare name such as ttyUSB0 means /dev/ttyUSB0, a full
path is used as it stands. On Linux the serial devices belong to a group
(dialout on Debian): join it, then log out and in again.

Environment:
  DISPLAY, WAYLAND_DISPLAY  the display the window opens on; without one, run
                            it inside a virtual one: xvfb-run -a vestrel
  VESTREL_RECORDS           the calibration journal to use instead of the
                            one below
  VESTREL_NO_RECORD         1, true, yes or on: no record is kept

Files:
  ~/.local/share/vestrel/records.sqlite  the calibration journal
  $XDG_DATA_HOME/vestrel/records.sqlite  the same, when XDG_DATA_HOME is set
  %LOCALAPPDATA%\Vestrel\records.sqlite  the same, on Windows

  The journal, shared with vestrel-cli, keeps a record of each request the
  window sends the sensor, once its outcome is known; it is made with its
  folder at the first record. A right click on the window's background opens a
  menu with "Registros de calibração…": the records, newest first.
)";

}  // namespace

std::optional<std::string> CommandLineAnswer(int argc, const char* const* argv) {
  // Index 0 is the program's name. With "foo -V --help", index 1 matches nothing and index 2
  // returns the version, so "--help" is not reached.
  for (int i = 1; i < argc; ++i) {
    // Whole arguments are compared, case included: "-hV" or "--help=x" matches nothing.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Help;
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0)
      return std::string("vestrel ") + VESTREL_VERSION + "\n";
  }
  return std::nullopt;
}
