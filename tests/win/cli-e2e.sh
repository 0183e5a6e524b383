#!/usr/bin/env bash
# vestrel-cli.exe under wine against the native simulated sensor behind a mapped COM port, as a
# production line's script would run it: each command's output and exit code. Run inside
# with-sim.sh (the simulator at 360 km/h, so a run gains 100 pulses a second).
#
#   cli-e2e.sh WINE_SH PREFIX VESTREL_CLI_EXE COM_PORT
. "$(dirname "$0")/prelude.sh"
exe=$3
com=$4
last_err=$(mktemp)  # the standard error of the last run
trap 'rm -f "$last_err"' EXIT

# run CODE PATTERN ARG...: the exit code must be CODE and standard output match PATTERN
# (an extended regular expression over the whole output, line ends made '|').
run() {
  local want=$1 pattern=$2
  shift 2
  local out code
  out=$("$wine_sh" "$prefix" "$exe" "$@" 2>"$last_err" | tr -d '\r' | tr '\n' '|')
  code=${PIPESTATUS[0]}
  if [ "$code" != "$want" ] || ! [[ $out =~ ^${pattern}$ ]]; then
    fail "vestrel-cli $*: exit $code (wanted $want), output '$out'"
    sed 's/^/cli-e2e:   stderr: /' "$last_err" >&2
  else
    echo "cli-e2e: ok: vestrel-cli $* -> $code"
  fi
}

p=(--port "$com")
run 0 'odometer: yes\|calibrated: no\|calibration_pulses: 0\|in_run: no\|pulses: 0\|metres: 0\|time_limit_s: 0\|' "${p[@]}" status
run 0 "\\{\"port\":\"$com\",\"odometer\":true,\"calibrated\":false,.*\\}\\|" "${p[@]}" --json status
run 0 'result: accepted\|calibration_pulses: 1234\|' "${p[@]}" force 1234
# A refusal says why, from the status asked after it.
run 1 'result: refused\|reason: no_run\|' "${p[@]}" finish
# Each request leaves a record in the journal under %LOCALAPPDATA%, and the result names it.
run 0 "\\{\"result\":\"accepted\",\"port\":\"$com\",\"metres\":100,\"pulses\":[0-9]+,\"calibration_pulses\":[1-9][0-9]*,\"recorded\":[1-9][0-9]*\\}\\|" \
  "${p[@]}" --json calibrate 100 --finish-after-seconds 1.5
run 0 '(\{"port":"[^"]*","odometer":true,"calibrated":true,[^|]*\}\|){2}' "${p[@]}" --json watch --count 2
# Numbers are whole and decimal: 010 is ten, 0x10 no number at all.
run 0 'result: accepted\|calibration_pulses: 10\|' "${p[@]}" force 010
run 0 'odometer: yes\|calibrated: yes\|calibration_pulses: 10\|.*' "${p[@]}" status
run 64 '' "${p[@]}" force 0x10
run 64 '' "${p[@]}" force 0
run 64 '' "${p[@]}" calibrate 100 --finish-after-seconds 0
run 64 '' status
# NUL is a character device, which the C library takes for a terminal; nobody could press Enter
# on it.
run 64 '' "${p[@]}" calibrate 100 < /dev/null
grep -q 'needs a terminal' "$last_err" || fail "calibrate < NUL was not refused for want of a terminal"
# A port error names the port as it was typed, not by the system's \\.\ spelling, and is a
# record of its own with --json.
run 3 '' --port COM9 status
if ! grep -q '^vestrel-cli: could not open the port COM9: ' "$last_err"; then
  echo "cli-e2e: FAILED: the missing port is not named COM9" >&2
  failures=$((failures + 1))
fi
run 3 '\{"result":"error","exit":3,"port":"COM9","reason":"missing","message":"could not open the port COM9: [^|]*There is no such port[^|]*","recorded":false\}\|' \
  --json --port COM9 status
# The prefix's COM ports are no USB adapters: auto finds none, and says so.
run 3 '\{"result":"error","exit":3,"port":null,"reason":"missing","message":"--port auto: [^|]*","recorded":false\}\|' --json --port auto status
# The journal is where Windows keeps a user's local data, and reads back as CSV for a
# spreadsheet: a byte-order mark, CRLF line ends, the header, and the calibration's finish.
journal=$(find "$prefix/drive_c/users" -ipath '*/AppData/Local/Vestrel/records.sqlite' | head -1)
[ -n "$journal" ] || fail "no journal under %LOCALAPPDATA%\\Vestrel"
run 0 "[^|]*id,time_utc,[^|]*\\|(.*\\|)?[0-9]+,[^|]*,vestrel-cli,[^|]*,$com,[^|]*,finish,[^|]*,accepted,[^|]*\\|.*" \
  records --csv --port "$com"
csv=$("$wine_sh" "$prefix" "$exe" records --csv 2>/dev/null | head -c 3 | od -An -tx1 | tr -d ' ')
[ "$csv" = efbbbf ] || fail "records --csv does not start with a UTF-8 byte-order mark ($csv)"
run 0 '(.*\|)?\{"id":[0-9]+,[^|]*"request":"force",[^|]*"pulses_per_km":1234,[^|]*\}\|.*' \
  records --json --until 2099-12-31

# The prefix's ports, the simulator's COM8 among them (cli-ports.sh tries the descriptions).
run 0 '(.*\|)?COM8(  [^|]*)?\|.*' ports

finish
