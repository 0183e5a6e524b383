#!/usr/bin/env bash
# The real vestrel.exe under wine on a virtual display, against the simulated sensor, as an
# operator's first minute with it: type the COM port into the port box, press "Abrir", watch
# the status arrive, send a forced configuration and look at the records list; then the adapter
# is pulled out; OK on the report, then "Sair". Run inside
# with-sim.sh (simulator with -v, so that its trace shows the requests, and --kill-when
# UNPLUG_FILE) and under xvfb-run.
#
#   window-smoke.sh WINE_SH PREFIX VESTREL_EXE COM_PORT SIM_LOG UNPLUG_FILE SCREENSHOT
#
# Passes when the device hears the window's status requests, the window shows the status record
# (the green "Sim" of an odometer and the red "Não" of an uncalibrated sensor are on screen), no
# error box opens until the device is gone, one does then, "Sair" ends the program, and the
# forced configuration is recorded in the journal under %LOCALAPPDATA%\Vestrel. SCREENSHOT
# (connected), with -records before .png (the records list) and with -unplugged (the report)
# are left for a person to compare with the Linux window.
. "$(dirname "$0")/prelude.sh"
set -e
exe=$3
com=$4
sim_log=$5
unplug=$6
shot=$7
unplugged_shot=${shot%.png}-unplugged.png
records_shot=${shot%.png}-records.png
title=$(window_title)

fail() {
  echo "window-smoke: $*" >&2
  import -window root "$shot" 2>/dev/null || true
  echo "window-smoke: screen at the failure: $shot" >&2
  exit 1
}

# The window keeps its records where Windows keeps a user's data; a journal of an earlier run
# of this test is no proof of this one's.
unset VESTREL_RECORDS VESTREL_NO_RECORD
find "$prefix/drive_c/users" -path '*/AppData/Local/Vestrel/records.sqlite*' -delete 2>/dev/null || true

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

# A forced configuration, as the operator sends one: "Abrir" kept the focus, and the pulses box
# is four controls on ("Sair", "Iniciar", the metres box come first). Its record goes to the
# journal under %LOCALAPPDATA%, checked once the program has ended.
xdotool windowfocus --sync "$wid"
xdotool key --window "$wid" Tab Tab Tab Tab ctrl+a
xdotool type --window "$wid" --delay 30 "1234"
xdotool key --window "$wid" Tab space
answer_box() {  # the box with this caption, answered with Return
  local b
  b=$(timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1) ||
    fail "no \"$1\" box within 10 s ($2)"
  xdotool windowfocus --sync "$b"
  xdotool key --window "$b" Return
  # This box, not its caption: the next box may have the same one.
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^$1\$" | grep -qx "$b" || return 0
    sleep 0.1
  done
  fail "the \"$1\" box ($2) did not close"
}
answer_box Information "the confirmation of the forced configuration"
answer_box Information "its success"
echo "window-smoke: forced configuration sent and accepted"
sleep 1.5  # the status after it, which gives the record its figure after

# The records list, from the menu of the window's background (inside the status group).
xdotool mousemove --window "$wid" 30 470
xdotool click 3
sleep 1
xdotool key Down Return
list=$(timeout 10 xdotool search --sync --onlyvisible --name '^Registros de calibração$' | head -n1) ||
  fail "the records list did not open from the background menu"
sleep 1  # drawn
import -window root "$records_shot"
echo "window-smoke: the records list; screenshot $records_shot"
xdotool windowfocus --sync "$list"
xdotool key --window "$list" Escape
sleep 0.5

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

# "Sair", clicked where it sits (the focus went on to the forced configuration and left it
# when the device went).
xdotool windowfocus --sync "$wid"
xdotool mousemove --window "$wid" 476 48
sleep 0.3
xdotool click 1
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "\"Sair\" did not end the program"
wait "$app" || fail "the program ended with status $?"
echo "window-smoke: \"Sair\" ended the program"

# The record of the forced configuration, where Windows keeps a user's application data, read
# with SQLite's own tool now that the program has closed the file.
journal=$(find "$prefix/drive_c/users" -path '*/AppData/Local/Vestrel/records.sqlite' | head -n1)
[ -n "$journal" ] || fail "no journal under %LOCALAPPDATA%\\Vestrel"
record=$(sqlite3 "$journal" "SELECT program, request, outcome, pulses_per_km, figure_after, port
                             FROM calibration_record ORDER BY id DESC LIMIT 1")
[ "$record" = "vestrel|force|accepted|1234|1234|$com" ] ||
  fail "the journal's last record is \"$record\", not the forced configuration's"
echo "window-smoke: recorded in $journal: $record"
