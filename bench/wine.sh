#!/usr/bin/env bash
# The Windows build under wine, for `make bench` (vestrel_bench --only wine runs it): what the
# program and its wine server cost with the port open on an unchanging status and with it
# closed, vestrel-cli.exe watch beside them, all in the same minutes, each in a wine prefix of
# its own (so each has a server of its own); then the window's reply latency.
#
#   wine.sh WIN_BUILD NATIVE_SIM WORK_DIR SECONDS WARMUP_SECONDS LATENCY_SAMPLES [RETURNS]
#
# Then the connected window's sensor has its cable pulled out and plugged back in RETURNS times
# (default 20), and finally left out while the window waits for it beside the closed one.
#
# Standard output, one line per figure set ("key=value" fields):
#   wine window_connected cpu=PCT program_cpu=PCT server_cpu=PCT switches=PER_S
#   wine window_closed ...   wine cli_watch ...   (cpu in % of one core, switches a second)
#   wine latency samples=N lost=N p50_us=X p99_us=X max_us=X
#   wine reconnect returns=N median_ms=X slowest_ms=X   (the port's return to a status request)
#   wine window_waiting ...   wine window_closed_beside ...   (the same fields as above)
# Anything that went wrong: "wine problem TEXT". Runs itself under xvfb-run when there is no
# display: the windows are real ones, opened as an operator opens them (xdotool).
set -uo pipefail

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

win_build=$(realpath "$1")
sim=$2
work=$(realpath -m "$3")
seconds=$4
warmup=$5
latency_samples=$6
returns=${7:-20}
here=$(cd "$(dirname "$0")" && pwd)
wine_sh=$here/../tests/win/wine.sh
exe=$win_build/app/vestrel.exe
cli=$win_build/cli/vestrel-cli.exe
latency_exe=$win_build/bench/win/bench_wine_latency.exe
title='^Vestrel - V1\.03$'
mkdir -p "$work"
log=$work/wine-bench.log
: >"$log"

pids=()
prefixes=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${prefixes[@]}"; do "$wine_sh" "$p" stop >>"$log" 2>&1 || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
problem() { echo "wine problem $*"; }

# A simulated sensor (native) on a pseudo-terminal linked at $1; it prints its port when ready.
# Each line of its trace is stamped with the moment it came, in microseconds.
declare -A sim_pid
start_sim() {
  rm -f "$1"
  "$sim" --link "$1" -v >"$1.out" 2> >(while IFS= read -r line; do
                                          echo "${EPOCHREALTIME/./} $line"
                                        done >"$1.log") &
  pids+=("$!")
  sim_pid[$1]=$!
  for _ in $(seq 100); do
    [ -s "$1.out" ] && return
    sleep 0.1
  done
  problem "vestrel-sim did not start"
  exit 0
}

# CPU nanoseconds and context switches (both kinds) of every thread of a process.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s}'; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {printf "%d", s}'
}
# The wine server of a prefix.
server_of() {
  local p
  for p in $(pgrep wineserver); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$1" && { echo "$p"; return; }
  done
}

links=$work/ports
mkdir -p "$links"
start_sim "$links/sim-window"
start_sim "$links/sim-cli"

declare -A prefix program server
for what in window_connected window_closed cli_watch; do
  prefix[$what]=$work/wine-$what
  prefixes+=("${prefix[$what]}")
done
"$wine_sh" "${prefix[window_connected]}" start --gui COM5="$links/sim-window" \
  COM15="$links/pair-a" COM16="$links/pair-b" >>"$log" 2>&1 || { problem "wine prefix"; exit 0; }
"$wine_sh" "${prefix[window_closed]}" start --gui >>"$log" 2>&1 || { problem "wine prefix"; exit 0; }
"$wine_sh" "${prefix[cli_watch]}" start COM5="$links/sim-cli" >>"$log" 2>&1 ||
  { problem "wine prefix"; exit 0; }

# Each window as an operator opens it; the first is then connected: its port typed, "Abrir".
known=""
open_window() {
  "$wine_sh" "$1" "$exe" >>"$log" 2>&1 &
  program[$2]=$!
  pids+=("$!")
  local wid=""
  for _ in $(seq 120); do
    wid=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | grep -vxF -e "$known" -e "" |
          head -n1)
    [ -n "$wid" ] && break
    sleep 0.5
  done
  [ -n "$wid" ] || { problem "the window in $1 did not appear"; exit 0; }
  known="$known"$'\n'"$wid"
  window_id=$wid
}
open_window "${prefix[window_connected]}" window_connected
connected_wid=$window_id
xdotool windowfocus --sync "$connected_wid"
xdotool key --window "$connected_wid" ctrl+a
xdotool type --window "$connected_wid" --delay 30 COM5
xdotool key --window "$connected_wid" Tab space
open_window "${prefix[window_closed]}" window_closed

"$wine_sh" "${prefix[cli_watch]}" "$cli" --port COM5 watch >/dev/null 2>>"$log" &
program[cli_watch]=$!
pids+=("$!")

# Wine polls the pointer's position for a window under it, about 90 switches a second that
# belong to the pointer, not to the program; off both windows, neither pays them.
xdotool mousemove 1023 767
sleep "$warmup"
# CPU and context switches of the programs named, each with its wine server, over $seconds.
declare -A cpu0 sw0
measure() {
  local what p total sw t0 t1 span
  for what in "$@"; do
    cpu0[$what]=$(( $(cpu_ns "${program[$what]}") + $(cpu_ns "${server[$what]}") ))
    cpu0[$what.p]=$(cpu_ns "${program[$what]}")
    sw0[$what]=$(( $(switches "${program[$what]}") + $(switches "${server[$what]}") ))
  done
  t0=$(date +%s%N)
  sleep "$seconds"
  t1=$(date +%s%N)
  span=$((t1 - t0))
  for what in "$@"; do
    kill -0 "${program[$what]}" 2>/dev/null || problem "$what ended during the span"
    p=$(cpu_ns "${program[$what]}")
    total=$(( p + $(cpu_ns "${server[$what]}") ))
    sw=$(( $(switches "${program[$what]}") + $(switches "${server[$what]}") ))
    awk -v w="${label[$what]:-$what}" -v c=$((total - cpu0[$what])) -v pc=$((p - cpu0[$what.p])) \
        -v s=$((sw - sw0[$what])) -v span="$span" 'BEGIN {
          printf "wine %s cpu=%.3f program_cpu=%.3f server_cpu=%.3f switches=%.1f\n", w,
            100 * c / span, 100 * pc / span, 100 * (c - pc) / span, s / (span / 1e9) }'
  done
}
declare -A label
for what in window_connected window_closed cli_watch; do
  server[$what]=$(server_of "${prefix[$what]}")
  [ -n "${server[$what]}" ] || { problem "no wine server for $what"; exit 0; }
done
measure window_connected window_closed cli_watch

# The connected window was polling all along: the device heard a status request a second.
requests=$(grep -c '| status request' "$links/sim-window.log" || true)
[ "$requests" -ge "$seconds" ] ||
  problem "the connected window asked for the status $requests times in $((warmup + seconds)) s"
import -window root "$work/wine-connected.png" 2>>"$log" || true

# The cable of the connected window's sensor pulled out and plugged back in. The window's box
# for each pull is answered (Enter on the box, captioned with the program's name alone); the
# window comes back by itself. A return is timed from the simulator's word that its port is
# back to the first status request it hears on it.
kill "${program[cli_watch]}" 2>/dev/null || true
sim_log=$links/sim-window.log
# The stamp of the first trace line after line $1 that holds $2, waiting up to 15 s; "" if none.
stamp_after() {
  local stamp
  for _ in $(seq 300); do
    stamp=$(awk -v from="$1" -v pat="$2" 'NR > from && index($0, pat) { print $1; exit }' \
              "$sim_log")
    [ -n "$stamp" ] && { echo "$stamp"; return; }
    sleep 0.05
  done
}
# Every box the program shows, answered as an operator would, one Enter at a time until none is
# left (wine may take the first Enter for the box's own focus); false when one stays.
answer_boxes() {
  local box
  for _ in $(seq 20); do
    box=$(xdotool search --onlyvisible --name '^Vestrel$' 2>/dev/null | head -n1)
    [ -z "$box" ] && { xdotool mousemove 1023 767; return 0; }
    xdotool windowfocus --sync "$box" 2>/dev/null && xdotool key --window "$box" Return 2>/dev/null
    sleep 0.25
  done
  return 1
}
took=()
for cycle in $(seq "$returns"); do
  kill -USR1 "${sim_pid[$links/sim-window]}"
  sleep "$(awk -v c="$cycle" 'BEGIN { srand(c); printf "%.2f", 1 + 2 * rand() }')"
  answer_boxes || problem "the box of pull $cycle would not close"
  from=$(wc -l <"$sim_log")
  kill -USR2 "${sim_pid[$links/sim-window]}"
  back=$(stamp_after "$from" "cable plugged back")
  asked=$([ -n "$back" ] && stamp_after "$from" "| status request")
  if [ -z "$asked" ]; then
    problem "no status request within 15 s of return $cycle"
    break
  fi
  took+=("$(( (asked - back) / 1000 ))")
  sleep 1
done
if [ "${#took[@]}" -gt 0 ]; then
  printf '%s\n' "${took[@]}" | sort -n | awk -v n="${#took[@]}" '
    { v[NR] = $1 } END {
      m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "wine reconnect returns=%d median_ms=%.0f slowest_ms=%.0f\n", n, m, v[n] }'
fi

# Left out: the window waiting for it, beside the window with its port closed.
kill -USR1 "${sim_pid[$links/sim-window]}"
sleep 2
answer_boxes || problem "the box of the last pull would not close"
import -window root "$work/wine-waiting.png" 2>>"$log" || true
sleep "$warmup"
label[window_connected]=window_waiting
label[window_closed]=window_closed_beside
measure window_connected window_closed

for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
pids=()

# Latency: the window offscreen on COM15, the device on COM16, the two joined by socat.
rm -f "$links/pair-a" "$links/pair-b"
socat pty,raw,echo=0,link="$links/pair-a" pty,raw,echo=0,link="$links/pair-b" 2>>"$log" &
pids+=("$!")
for _ in $(seq 100); do [ -e "$links/pair-b" ] && break; sleep 0.05; done
sleep infinity <>"$links/pair-a" 3<>"$links/pair-b" &
pids+=("$!")
QT_QPA_PLATFORM=offscreen "$wine_sh" "${prefix[window_connected]}" "$latency_exe" COM15 COM16 \
  "$latency_samples" 2>>"$log" | tr -d '\r' | sed -n 's/^latency /wine latency /p'
