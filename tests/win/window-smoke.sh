#!/usr/bin/env bash
# The real vestrel.exe under wine on a virtual display, against the simulated sensor, as an
# operator's first minute with it: type the COM port into the port box, press "Abrir", watch
# the status arrive, send a forced configuration and look at the records list; then the adapter
# is pulled out; OK on the report; the adapter comes back with its sensor in a run (another
# simulator at the same link, a run started on it first) and the window reconnects by itself;
# then "Sair", and "Cancelar calibração e sair" (Return) at its question about the run. Run inside with-sim.sh (simulator with -v,
# so that its trace shows the requests, and --kill-when
# UNPLUG_FILE) and under xvfb-run.
#
#   window-smoke.sh WINE_SH PREFIX VESTREL_EXE COM_PORT SIM_LOG UNPLUG_FILE SCREENSHOT SIM LINK
#
# Passes when the device hears the window's status requests, the window shows the status record
# (the green "Sim" of an odometer and the red "Não" of an uncalibrated sensor are on screen), no
# error box opens until the device is gone, one does then, the simulator put back at LINK (the
# path COM_PORT is mapped to) hears status requests again with no other box, "Sair" asks,
# cancels the run on Return and ends the program, and the forced configuration and the cancel on the
# way out are recorded in the journal under %LOCALAPPDATA%\Vestrel. Left for a person to
# compare with the Linux window: SCREENSHOT (connected), and beside it with -records (the
# records list), -unplugged (the report), -waiting (the values greyed) and -reconnected before
# .png.
. "$(dirname "$0")/prelude.sh"
set -e
exe=$3
com=$4
sim_log=$5
unplug=$6
shot=$7
sim=$8
link=$9
unplugged_shot=${shot%.png}-unplugged.png
records_shot=${shot%.png}-records.png
waiting_shot=${shot%.png}-waiting.png
reconnected_shot=${shot%.png}-reconnected.png
title=$(window_title)
sim2_pid=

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
# The second simulator's link was made under another name and moved into place, so it cannot
# take it away itself: left, it would point at a pseudo-terminal number someone else gets next.
trap 'kill "$app" 2>/dev/null || true
      if [ -n "$sim2_pid" ]; then kill "$sim2_pid" 2>/dev/null || true; rm -f "$link"; fi' EXIT

wid=$(visible_window 60 "$title") ||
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
  b=$(visible_window 10 "^$1\$") ||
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
list=$(visible_window 10 '^Registros de calibração$') ||
  fail "the records list did not open from the background menu"
sleep 1  # drawn
import -window root "$records_shot"
echo "window-smoke: the records list; screenshot $records_shot"
xdotool windowfocus --sync "$list"
xdotool key --window "$list" Escape
sleep 0.5

# The device goes away: the next tick finds it gone, closes the connection and reports why.
touch "$unplug"
# The dead simulator's link leads to a pseudo-terminal number that the next one made anywhere
# on this machine takes; the window, which keeps trying its COM port, must not open that.
for _ in $(seq 200); do
  [ -e "$link" ] || break
  sleep 0.05
done
rm -f "$link"
box=$(visible_window 10 '^Vestrel$') ||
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
sleep 0.5
import -window root "$waiting_shot"
echo "window-smoke: waiting for the adapter; screenshot $waiting_shot"

# The adapter back, its sensor in a run: another simulator, a run started on it while the
# window cannot reach it yet, then put at the path the COM port is mapped to.
spare=$link.spare
sim2_log=$link.sim2.log
rm -f "$spare"
exec {sim2_out}< <(exec "$sim" --link "$spare" --speed 72 -v 2>"$sim2_log")
sim2_pid=$!
read -r -t 10 sim2_port <&"$sim2_out" || fail "the second simulator did not start"
printf '\xCE\x07\xF4\x01\x01\xF4\x99\xF2\xEC' >"$sim2_port"  # start a run over 500 m
for _ in $(seq 50); do
  grep -q 'start a run over 500 m' "$sim2_log" && break
  sleep 0.1
done
grep -q 'start a run over 500 m' "$sim2_log" || fail "the second simulator started no run"
mv "$spare" "$link"
for _ in $(seq 150); do
  [ "$(grep -c '| status: .*run yes' "$sim2_log" || true)" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c '| status: .*run yes' "$sim2_log" || true)" -ge 2 ] ||
  fail "the window did not reconnect within 15 s of the adapter's return"
sleep 0.5  # the last answer on screen
if xdotool search --onlyvisible --name '^Vestrel$' >/dev/null; then
  fail "a box opened on the adapter's return"
fi
import -window root "$reconnected_shot"
grep -q '#008000' <<<"$(convert "$reconnected_shot" -format %c histogram:info:-)" ||
  fail "no green \"Sim\" on screen after reconnecting"
echo "window-smoke: reconnected by itself; screenshot $reconnected_shot"

# "Sair", clicked where it sits (the focus went on to the forced configuration and left it
# when the device went). The sensor is in a run: the window asks first, and Return ("Cancelar
# calibração e sair") cancels the run on the way out.
xdotool windowfocus --sync "$wid"
xdotool mousemove --window "$wid" 476 48
sleep 0.3
xdotool click 1
question=$(visible_window 10 '^Information$') ||
  fail "\"Sair\" during a run asked nothing"
xdotool windowfocus --sync "$question"
xdotool key --window "$question" Return
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "\"Sair\" did not end the program"
wait "$app" || fail "the program ended with status $?"
grep -q 'cancel the run' "$sim2_log" || fail "\"Sair\" left the sensor in its run"
echo "window-smoke: \"Sair\" cancelled the run and ended the program"

# The records of the forced configuration and of the cancel on the way out, whose answer the
# window waited for before it closed the port, where Windows keeps a user's application data, read with SQLite's
# own tool now that the program has closed the file.
journal=$(find "$prefix/drive_c/users" -path '*/AppData/Local/Vestrel/records.sqlite' | head -n1)
[ -n "$journal" ] || fail "no journal under %LOCALAPPDATA%\\Vestrel"
record=$(sqlite3 "$journal" "SELECT program, request, outcome, pulses_per_km, figure_after, port
                             FROM calibration_record WHERE request = 'force'
                             ORDER BY id DESC LIMIT 1")
[ "$record" = "vestrel|force|accepted|1234|1234|$com" ] ||
  fail "the journal's force record is \"$record\", not the forced configuration's"
last=$(sqlite3 "$journal" "SELECT request, outcome FROM calibration_record ORDER BY id DESC LIMIT 1")
[ "$last" = "cancel|accepted" ] || fail "the journal's last record is \"$last\", not the cancel"
echo "window-smoke: recorded in $journal: $record, then $last"
