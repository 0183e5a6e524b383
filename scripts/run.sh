#!/usr/bin/env bash
# Starts the simulated sensor on a pseudo-terminal, opens the window against it, and stops the
# simulator again when the window closes.
set -euo pipefail
build=${1:-build}
link=${VESTREL_SIM_LINK:-/tmp/vestrel-sim}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: run it inside a virtual one, for example: xvfb-run -a make run" >&2
  exit 1
fi

"$build/sim/vestrel-sim" --link "$link" >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT INT TERM

for _ in $(seq 100); do
  [ -e "$link" ] && break
  kill -0 "$sim" 2>/dev/null || { echo "The simulator did not start." >&2; exit 1; }
  sleep 0.05
done

echo "Simulated sensor ready: type $link in the port box and press \"Abrir\"."
"$build/app/vestrel"
