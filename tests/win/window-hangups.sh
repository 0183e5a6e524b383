#!/usr/bin/env bash
# The real vestrel.exe under wine on a virtual display, its COM port mapped to the link of a
# simulated sensor whose cable is pulled out (SIGUSR1: its port hangs up and the link goes) at
# several moments of the status poll, each a few times, with a busy process on every core
# beside it. The operator reads each box for a moment, answers it and is away for a few seconds
# more, longer in all than the window keeps a refusing port quiet; then the cable is plugged
# back in (SIGUSR2: a new port at the same link). Run under xvfb-run.
#
#   window-hangups.sh WINE_SH PREFIX VESTREL_EXE COM_PORT SIM LINK SHOT [REPEATS]
#
# The moments: while a reply is on its way byte by byte (the simulator splits its replies), and
# between a request and its reply (the simulator waits before replying). Passes when every pull
# opens exactly one box (an X client counts them, from the pull to the return), the window
# behind that box already shows the values greyed, and every return is asked for its status
# within 7 s with no box, its values live again. The times from each return to its status
# request are printed. SHOT is the screen at a failure.
. "$(dirname "$0")/prelude.sh"
exe=$3
com=$4
sim=$5
link=$6
shot=$7
repeats=${8:-3}
title=$(window_title)
box_name='^Vestrel$'
sim_log=$link.hangups.log
reply_delay_ms=300
split_ms=2
record_bytes=20
reading_s=2
away_s=3
green='#008000'  # the value "Sim" of an odometer, live; greyed it is not green

die() {
  echo "$name: FAILED: $*" >&2
  import -window root "$shot" 2>/dev/null || true
  exit 1
}

load_pids=()
stop_load() {
  [ ${#load_pids[@]} -eq 0 ] || kill "${load_pids[@]}" 2>/dev/null || true
  load_pids=()
}
# One busy process a core, each ending by itself should this script be killed first.
start_load() {
  for _ in $(seq "$(nproc)"); do
    timeout 150 sh -c 'while :; do :; done' &
    load_pids+=($!)
  done
}

rm -f "$link" "$sim_log"
coproc SIM { exec "$sim" --link "$link" -v --reply-delay "$reply_delay_ms" --split 2>"$sim_log"; }
sim_pid=$SIM_PID
exec {sim_out}<&"${SIM[0]}"
WINEQT_QPA_PLATFORM=windows:fontengine=freetype "$wine_sh" "$prefix" "$exe" >"$shot.log" 2>&1 &
app=$!
trap 'stop_load; kill "$app" "$sim_pid" 2>/dev/null || true' EXIT
read -r -t 10 port <&"$sim_out" || die "the simulator did not start"
echo "$name: simulated sensor on $port, linked at $link"

wid=$(visible_window 60 "$title") ||
  die "the window did not appear within a minute"
xdotool windowfocus --sync "$wid"
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" --delay 30 "$com"
xdotool key --window "$wid" Tab space

lines() { wc -l <"$sim_log"; }
# Whether a line of the trace after line $2 holds $1, waiting up to $3 tenths of a second.
await_line() {
  for _ in $(seq "$3"); do
    tail -n +"$(($2 + 1))" "$sim_log" | grep -q -F -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
await_line '| status: ' 0 100 || die "the window asked for no status within 10 s"

boxes() { xdotool search --onlyvisible --name "$box_name" 2>/dev/null; }
# 0 when the screen shows a live "Sim", 1 when it does not, 2 when it could not be looked at.
green_on_screen() {
  local colours
  import -window root "$shot.now.png" 2>/dev/null || return 2
  # Read whole: grep -q leaving early would fail the pipe under pipefail.
  colours=$(convert "$shot.now.png" -format %c histogram:info:-) || return 2
  grep -qi "$green" <<<"$colours"
}

# The boxes seen since the pull, one line each, and whether the screen showed the values
# greyed behind the first (yes, no, or empty before it was looked at).
seen=
greyed=
# Notes every box open now for $1 seconds, the screen behind the first as it opens.
watch_boxes() {
  local b until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do
    for b in $(boxes); do
      grep -qx "$b" <<<"$seen" || seen+="$b"$'\n'
    done
    if [ -n "$seen" ] && [ -z "$greyed" ]; then
      green_on_screen
      case $? in
        0) greyed=no ;;
        1) greyed=yes ;;
      esac
    fi
    sleep 0.1
  done
}
# Every box open answered, top first, as each comes (wine may take the first Enter for the
# box's own focus).
answer_boxes() {
  local b
  for _ in $(seq 30); do
    b=$(boxes | tail -n1)
    [ -n "$b" ] || return 0
    grep -qx "$b" <<<"$seen" || seen+="$b"$'\n'
    xdotool windowfocus --sync "$b" 2>/dev/null && xdotool key --window "$b" Return 2>/dev/null
    sleep 0.25
  done
  die "a box would not close"
}

returns_ms=()
pull_at() {  # the moment's name, and how long after the device hears a request it comes, in ms
  local moment=$1 after_ms=$2 plug start took count live=no
  await_line '| status request' "$(lines)" 30 || die "$moment: no status request in 3 s"
  sleep "$(printf '%d.%03d' $((after_ms / 1000)) $((after_ms % 1000)))"
  kill -USR1 "$sim_pid"
  seen=
  greyed=
  watch_boxes "$reading_s"
  answer_boxes
  watch_boxes "$away_s"
  [ -n "$seen" ] || fail "$moment: no box for the pull"
  [ "$greyed" != no ] || fail "$moment: the values were not greyed behind the box"

  plug=$(lines)
  start=$(date +%s%N)
  kill -USR2 "$sim_pid"
  read -r -t 5 port <&"$sim_out" || die "$moment: the simulator was not plugged back in"
  if await_line '| status request' "$plug" 70; then
    took=$((($(date +%s%N) - start) / 1000000))
    returns_ms+=("$took")
    echo "$name: $moment: the device back was asked for its status after $took ms"
  else
    fail "$moment: the device back was not asked for its status within 7 s"
  fi
  # A frame cut short by the pull takes the first answer after the return with it; the next
  # comes a second later.
  for _ in $(seq 15); do
    if green_on_screen; then
      live=yes
      break
    fi
    sleep 0.2
  done
  if [ "$live" = no ]; then
    fail "$moment: the values are not live again after the return; the device's trace since:"
    tail -n +"$((plug + 1))" "$sim_log" | head -n 20 >&2
    cp "$shot.now.png" "$shot"
  fi
  [ -z "$(boxes)" ] || fail "$moment: a box is open after the return"
  answer_boxes
  count=$(grep -c . <<<"$seen" || true)
  [ "$count" -le 1 ] || fail "$moment: $count boxes for one pull"
}

start_load
for i in $(seq "$repeats"); do
  pull_at "pulled during a reply ($i)" $((reply_delay_ms + record_bytes * split_ms / 2))
  pull_at "pulled between a request and its reply ($i)" $((reply_delay_ms / 3))
done
stop_load

if [ ${#returns_ms[@]} -gt 0 ]; then
  sorted=$(printf '%s\n' "${returns_ms[@]}" | sort -n)
  median=$(sed -n "$(((${#returns_ms[@]} + 1) / 2))p" <<<"$sorted")
  echo "$name: from the return to its status request: median $median ms," \
    "slowest $(tail -n1 <<<"$sorted") ms"
fi
rm -f "$shot.now.png"
finish
