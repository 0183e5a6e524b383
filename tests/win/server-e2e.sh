#!/usr/bin/env bash
# vestrel-cli.exe under wine sending to the workshop's server: a PostgreSQL cluster on this
# Linux machine's loopback address (pg-harness, from the native build), reached over TLS that
# proves the server's name (sslmode=verify-full) against the cluster's CA file, as a Windows
# station's settings must name it; the password from libpq's pass file. A record kept is on the
# server, `records sync` finds nothing left, and a CA that signed nothing of the server is
# refused. Run inside with-sim.sh.
#
#   server-e2e.sh WINE_SH PREFIX VESTREL_CLI_EXE COM_PORT PG_HARNESS WORK_DIR
. "$(dirname "$0")/prelude.sh"
exe=$3
com=$4
harness=$5
work=$6
winpath() { echo "Z:${1//\//\\}"; }
# The same with forward slashes, which Windows takes too, for a connection string, where a
# backslash escapes the character after it.
conninfo_path() { echo "Z:$1"; }

rm -rf "$work"
mkdir -p "$work"
mkfifo "$work/harness-in"
"$harness" <"$work/harness-in" >"$work/harness.out" 2>"$work/harness.err" &
harness_pid=$!
# Held open for as long as the script runs: its end, however it comes, stops the cluster.
exec 7>"$work/harness-in"
stop_harness() {
  exec 7>&-
  wait "$harness_pid" 2>/dev/null
}
trap stop_harness EXIT
for _ in $(seq 300); do
  grep -qx ready "$work/harness.out" 2>/dev/null && break
  kill -0 "$harness_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qx ready "$work/harness.out"; then
  echo "$name: FAILED: the PostgreSQL cluster did not start: $(cat "$work/harness.err")" >&2
  exit 1
fi
field() { sed -n "s/^$1 //p" "$work/harness.out"; }
port=$(field port)
ca=$(conninfo_path "$(field ca)")
other_ca=$(conninfo_path "$(field other_ca)")

: >"$work/vestrel.toml"
url="host=127.0.0.1 port=$port dbname=vestrel user=bancada sslmode=verify-full connect_timeout=5"
# run CODE PATTERN CA ARG...: vestrel-cli.exe against the cluster with that CA file; the exit
# code must be CODE and standard output match PATTERN (line ends made '|').
run() {
  local want=$1 pattern=$2 rootcert=$3
  shift 3
  local out code
  out=$(VESTREL_SERVER="$url sslrootcert=$rootcert" \
        PGPASSFILE="$(winpath "$(field passfile)")" \
        VESTREL_RECORDS="$(winpath "$work/records.sqlite")" \
        VESTREL_CONFIG="$(winpath "$work/vestrel.toml")" \
        "$wine_sh" "$prefix" "$exe" "$@" 2>"$work/stderr" </dev/null | tr -d '\r' | tr '\n' '|')
  code=${PIPESTATUS[0]}
  if [ "$code" != "$want" ] || ! [[ $out =~ ^${pattern}$ ]]; then
    fail "vestrel-cli $*: exit $code (wanted $want), output '$out'"
    sed "s/^/$name:   stderr: /" "$work/stderr" >&2
  else
    echo "$name: ok: vestrel-cli $* -> $code"
  fi
}

# The record goes right after the result, within the command's own run.
run 0 'result: accepted\|calibration_pulses: 1234\|' "$ca" --port "$com" force 1234
run 0 '\{"result":"synced",[^|]*"sent":[01],"already_there":0,"checked":1,"changed_after_sent":0,"waiting":0\}\|' \
  "$ca" records sync --json
# The server's copy, read back through the same TLS.
run 0 '\{"station_id":"[0-9a-f-]{36}",[^|]*"request":"force",[^|]*"pulses_per_km":1234,[^|]*\}\|' \
  "$ca" records --from-server --json
# A CA that did not sign the server's certificate: refused, and nothing is sent.
run 0 'result: accepted\|calibration_pulses: 1500\|' "$other_ca" --port "$com" force 1500
run 69 '.*"reason":"tls_refused".*' "$other_ca" records sync --json
grep -qi 'certificate' "$work/stderr" || fail "the refusal does not name the certificate"
run 0 '.*"waiting":0\}\|' "$ca" records sync --json

finish
