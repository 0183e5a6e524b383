#!/usr/bin/env bash
# Runs the Windows tests' programs under wine, in a prefix of their own inside the build.
#
#   wine.sh PREFIX start [--gui] [COMn=PATH]...
#                                         make the prefix if it is new, map each COM port to a
#                                         Linux path, start a wine server that stays up; --gui
#                                         for a prefix whose first program is a window
#   wine.sh PREFIX stop                   stop that server and everything in the prefix
#   wine.sh PREFIX PROGRAM [ARG]...       run a Windows program (CMake's cross-compiling
#                                         emulator for the test programs)
#
# The server's own output goes to PREFIX.log: it takes a serial line's pseudo-terminal as its
# controlling terminal and writes a line for every read once the far end has hung up.
set -euo pipefail

prefix=$(realpath -m "$1")
shift
wine=${VESTREL_WINE64:-/usr/lib/wine/wine64}
wineserver=${VESTREL_WINESERVER:-/usr/lib/wine/wineserver}
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or HTML, and asking for them would open a dialog.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Qt writes its messages to the debugger, which nobody reads here, unless told otherwise.
export WINEQT_FORCE_STDERR_LOGGING=1
log=$prefix.log

start_server() {
  # -p: stays up between the programs, so each one starts in a fraction of a second.
  "$wineserver" -p >>"$log" 2>&1 </dev/null
}

# A server left running (by a run that was killed, say) would refuse a second one.
stop_server() {
  "$wineserver" -k >>"$log" 2>&1 || true
  "$wineserver" -w >>"$log" 2>&1 || true
}

case "${1:-}" in
  start)
    shift
    gui=0
    if [ "${1:-}" = "--gui" ]; then
      gui=1
      shift
    fi
    mkdir -p "$prefix"
    stop_server
    start_server
    fresh=0
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot --init >>"$log" 2>&1 </dev/null
      fresh=1
    fi
    for mapping in "$@"; do
      "$wine" reg add 'HKLM\Software\Wine\Ports' /v "${mapping%%=*}" /d "${mapping#*=}" /f \
        >>"$log" 2>&1 </dev/null
    done
    # The device manager makes the dosdevices links from the registry when the prefix starts,
    # so a new mapping needs a restart to take effect. The wine services started with the first
    # program keep its output open; started here, they keep the log, not a test's output. With
    # --gui nothing runs yet: the first program also makes the desktop, which, made without a
    # display, refuses every window, so there the window must come first; and the desktop that
    # setting up a new prefix made, without a display, must go first.
    if [ $# -gt 0 ] || { [ "$fresh" = 1 ] && [ "$gui" = 1 ]; }; then
      stop_server
      start_server
    fi
    [ "$gui" = 1 ] || "$wine" cmd /c exit >>"$log" 2>&1 </dev/null
    ;;
  stop)
    stop_server
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
