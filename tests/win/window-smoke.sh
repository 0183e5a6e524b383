#!/usr/bin/env bash
# The real vestrel.exe under wine on a virtual display, against the simulated sensor, as an
# operator's first minute with it: type the COM port into the port box, press "Abrir", watch
# the status arrive; then the adapter is pulled out; OK on the report, then "Sair". Run inside
# with-sim.sh (simulator with -v, so that its trace shows the requests, and --kill-when
# UNPLUG_FILE) and under xvfb-run.
#
#   window-smoke.sh WINE_SH PREFIX VESTREL_EXE COM_PORT SIM_LOG UNPLUG_FILE SCREENSHOT
#
# Passes when the device hears the window's status requests, the window shows the status record
# (the green "Sim" of an odometer and the red "Não" of an uncalibrated sensor are on screen), no
# error box opens until the device is gone, one does then, and "Sair" ends the program.
# SCREENSHOT (connected) and SCREENSHOT with -unplugged before .png (the report) are left for a
# person to compare with the Linux window.
. "$(dirname "$0")/prelude.sh"
set -e
exe=$3
com=$4
sim_log=$5
unplug=$6
shot=$7
unplugged_shot=${shot%.png}-unplugged.png
title=$(window_title)

fail() {
  echo "window-smoke: $*" >&2
  import -window root "$shot" 2>/dev/null || true
  echo "window-smoke: screen at the failure: $shot" >&2
  exit 1
}

# Wine's own font matching gives Qt's default Windows font engine the regular face of
# Liberation Sans when the bold one is asked for, so every bold caption would come out regular;
# FreeType, which Qt carries on Windows too, picks the bold face as Windows itself does.
WINEQT_QPA_PLATFORM=windows:fontengine=freetype "$wine_sh" "$prefix" "$exe" >"$shot.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT

wid=$(timeout 60 xdotool search --sync --onlyvisible --name "$title" | head -n1) ||
  fail "the window did not appear within a minute"
echo "window-smoke: window $wid is up"

# The port box has the focus when the window opens; "Abrir" follows it in the tab order.
xdotool windowfocus --sync "$wid"
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" --delay 30 "$com"
xdotool key --window "$wid" Tab space

# The status is asked for once a second; two answered requests show the poll running.
for _ in $(seq 100); do
  [ "$(grep -c '| status: ' "$sim_log" || true)" -ge 2 ] && break
  sleep 0.1
done
requests=$(grep -c '| status request' "$sim_log" || true)
[ "$requests" -ge 2 ] || fail "the device heard $requests status requests in 10 s"
echo "window-smoke: the device answered $requests status requests"
sleep 0.5  # the last answer on screen

# The error box's caption is the application's title.
if xdotool search --onlyvisible --name '^Vestrel$' >/dev/null; then
  fail "an error box opened"
fi

import -window root "$shot"
colours=$(convert "$shot" -format %c histogram:info:-)
grep -q '#008000' <<<"$colours" || fail "no green \"Sim\" on screen: the status is not shown"
grep -q '#FF0000' <<<"$colours" || fail "no red \"Não\" on screen: the status is not shown"
echo "window-smoke: status shown; screenshot $shot"

# The device goes away: the next tick finds it gone, closes the connection and reports why.
touch "$unplug"
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Vestrel$' | head -n1) ||
  fail "no error box within 10 s of the device going away"
sleep 0.5  # drawn
import -window root "$unplugged_shot"
echo "window-smoke: the lost device was reported; screenshot $unplugged_shot"
xdotool windowfocus --sync "$box"
xdotool key --window "$box" Return
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^Vestrel$' >/dev/null || break
  sleep 0.1
done

# "Sair" comes after "Abrir" (which kept the focus) in the tab order.
xdotool windowfocus --sync "$wid"
xdotool key --window "$wid" Tab space
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "\"Sair\" did not end the program"
wait "$app" || fail "the program ended with status $?"
echo "window-smoke: \"Sair\" ended the program"
