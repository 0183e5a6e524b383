#!/usr/bin/env bash
# Runs a command while the native simulated sensor serves a pseudo-terminal linked at LINK,
# the path a COM port of the wine prefix is mapped to, then stops the simulator.
#
#   with-sim.sh SIM LINK [--kill-when FILE] [SIM OPTION]... -- COMMAND [ARG]...
#
# --kill-when FILE: the device is unplugged (the simulator killed, its pty gone) once FILE
# appears; the test writes it when it holds the port open and is ready to see that.
# The simulator's trace goes to LINK.sim.log. Exits with the command's status.
set -euo pipefail
. "$(dirname "$0")/pull-out-when.sh"

sim=$1
link=$2
shift 2
kill_when=
if [ "${1:-}" = "--kill-when" ]; then
  kill_when=$2
  shift 2
  rm -f "$kill_when"
fi
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sim_args+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift

# A link left by an earlier run that was killed points at no live pty; the simulator replaces
# only such a link, so one of a run still going is never taken over.
coproc SIM { exec "$sim" --link "$link" "${sim_args[@]}" 2>"$link.sim.log"; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT

# It prints its port once it is ready, and only then.
if ! read -r -t 5 port <&"${SIM[0]}"; then
  echo "with-sim.sh: the simulator did not start; its log:" >&2
  cat "$link.sim.log" >&2 || true
  exit 1
fi
echo "with-sim.sh: simulated sensor on $port, linked at $link"

[ -n "$kill_when" ] && pull_out_when "$kill_when" "$sim_pid"

status=0
"$@" || status=$?
exit "$status"
