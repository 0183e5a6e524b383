#!/usr/bin/env bash
# vestrel-cli.exe under wine with the adapter pulled out during a calibration and not put back:
# after --reconnect it ends as a lost port, saying the sensor may still be in its run and how to
# end it. Run inside with-sim.sh --kill-when UNPLUG_FILE.
#
#   cli-unplug.sh WINE_SH PREFIX VESTREL_CLI_EXE COM_PORT UNPLUG_FILE
. "$(dirname "$0")/prelude.sh"
exe=$3
com=$4
unplug=$5
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

"$wine_sh" "$prefix" "$exe" --port "$com" --json --progress calibrate 100 \
  --finish-after-seconds 60 --reconnect 1 >"$out" 2>"$err" &
cli=$!
# Pulled out once the run is going: its first progress record is out.
for _ in $(seq 600); do
  grep -q '"event":"progress"' "$out" && break
  sleep 0.1
done
grep -q '"event":"progress"' "$out" || fail "no progress record within a minute"
touch "$unplug"
wait "$cli"
code=$?
tr -d '\r' <"$err" | sed 's/^/cli-unplug:   stderr: /'
[ "$code" = 3 ] || fail "exit $code (wanted 3)"
grep -q 'may still be in its run' "$err" || fail "nothing said of the run left on the sensor"
grep -q "vestrel-cli cancel" "$err" || fail "nothing said of how to end the run"
grep -q 'did not come back within 1 s' "$err" || fail "the port's loss was not waited out"
grep -q '"result":"error","exit":3,"port":"'"$com"'","reason":"gone"' "$out" ||
  fail "the record does not say the device has gone: $(tail -1 "$out")"
finish
