#!/usr/bin/env bash
# The real vestrel.exe under wine on a virtual display, on a machine with two adapters made up as
# drivers make them (a CH340 on COM3, an FTDI adapter on COM15): the port list dropped down, then
# a port that is not there opened, for the error box with Qt's buttons. Run under xvfb-run.
#
#   ports-window.sh WINE_SH PREFIX VESTREL_EXE FAKE_PORTS_EXE LIST_PNG ERROR_PNG
#
# Passes when the window comes up with the list open and the error box opens; the screenshots
# are for a person to look at: the top of the list (COM3 described in place), its end (LIST_PNG
# with -end before .png: COM14, then COM15 with its description), and the box's "Mostrar
# detalhes..." beside "OK".
. "$(dirname "$0")/prelude.sh"
set -e
exe=$3
fake=$4
list_shot=$5
error_shot=$6
title=$(window_title)

fail() {
  echo "ports-window: $*" >&2
  import -window root "${list_shot%.png}-failure.png" 2>/dev/null || true
  exit 1
}

# The display is there, so the first program may be a console one. The wine services it starts
# keep its output open for as long as the prefix runs: a log, not this script's output, which
# the test runner waits to see closed.
log=$list_shot.log
"$wine_sh" "$prefix" "$fake" plug COM15 A600XYZ >"$log" 2>&1 </dev/null
"$wine_sh" "$prefix" "$fake" plug COM3 CH340X >>"$log" 2>&1 </dev/null
app=
unplug() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  "$wine_sh" "$prefix" "$fake" unplug COM15 A600XYZ >>"$log" 2>&1 </dev/null
  "$wine_sh" "$prefix" "$fake" unplug COM3 CH340X >>"$log" 2>&1 </dev/null
  true
}
trap unplug EXIT

WINEQT_QPA_PLATFORM=windows:fontengine=freetype "$wine_sh" "$prefix" "$exe" >>"$log" 2>&1 \
  </dev/null &
app=$!
wid=$(visible_window 60 "$title") ||
  fail "the window did not appear within a minute"
xdotool windowfocus --sync "$wid"
sleep 1  # the ports are read after the first paint
# The port box has the focus; Alt+Down drops its list down.
xdotool key --window "$wid" alt+Down
sleep 1
import -window root "$list_shot"
xdotool key End
sleep 0.5
import -window root "${list_shot%.png}-end.png"
echo "ports-window: the list dropped down: $list_shot, ${list_shot%.png}-end.png"
xdotool key --window "$wid" Escape
sleep 0.3

xdotool windowfocus --sync "$wid"
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" --delay 30 COM77
xdotool key --window "$wid" Tab space
box=$(visible_window 10 '^Vestrel$') ||
  fail "no error box for COM77"
sleep 0.5
import -window root "$error_shot"
echo "ports-window: the error box: $error_shot"
xdotool windowfocus --sync "$box"
xdotool key --window "$box" Return
sleep 0.3
xdotool windowfocus --sync "$wid"
xdotool key --window "$wid" Tab space  # "Sair"
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "\"Sair\" did not end the program"
echo "ports-window: done"
