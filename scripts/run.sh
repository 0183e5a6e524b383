#!/usr/bin/env bash
# Starts the simulated sensor on a pseudo-terminal, opens the window against it, and stops the
# simulator again when the window closes.
set -euo pipefail
build=${1:-build}
link=${VESTREL_SIM_LINK:-/tmp/ttyVS0}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: run it inside a virtual one, for example: xvfb-run -a make run" >&2
  exit 1
fi

# The simulator prints its port once it is ready, and only then. Waiting for the link to appear
# is not enough: a link left by another simulator that is still running exists at once, and
# this one then refuses it and exits.
coproc SIM { exec "$build/sim/vestrel-sim" --link "$link"; }
sim=$SIM_PID
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT INT TERM

if ! read -r -t 5 port <&"${SIM[0]}"; then
  echo "The simulator did not start (its reason, if it gave one, is above)." >&2
  exit 1
fi

echo "Simulated sensor ready on $port: type $link in the port box and press \"Abrir\"."
"$build/app/vestrel"
