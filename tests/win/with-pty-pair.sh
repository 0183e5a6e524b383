#!/usr/bin/env bash
# Runs a command while two pseudo-terminals, linked at LINK_A and LINK_B, are joined to each
# other as two COM ports on a null-modem cable are: what is written to one is read from the
# other. The wine prefix maps a COM port to each link.
#
#   with-pty-pair.sh LINK_A LINK_B [--hang-up-when FILE] -- COMMAND [ARG]...
#
# --hang-up-when FILE: both lines hang up (the pair ends) once FILE appears; the test writes it
# when it is ready to see that. Exits with the command's status.
set -euo pipefail
. "$(dirname "$0")/pull-out-when.sh"

a=$1
b=$2
shift 2
hang_up_when=
if [ "${1:-}" = "--hang-up-when" ]; then
  hang_up_when=$2
  shift 2
  rm -f "$hang_up_when"
fi
[ "${1:-}" = "--" ] && shift

rm -f "$a" "$b"
socat pty,raw,echo=0,link="$a" pty,raw,echo=0,link="$b" 2>"$a.socat.log" &
socat_pid=$!
holder_pid=
trap 'kill $socat_pid $holder_pid 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -e "$a" ] && [ -e "$b" ] && break
  sleep 0.05
done
if ! [ -e "$a" ] || ! [ -e "$b" ]; then
  echo "with-pty-pair.sh: socat made no pair; its log:" >&2
  cat "$a.socat.log" >&2 || true
  exit 1
fi
# Both ends stay open here: socat ends the pair as soon as the last user of either end closes
# it, and a test closes and reopens its ports.
sleep infinity <>"$a" 3<>"$b" &
holder_pid=$!
echo "with-pty-pair.sh: $(readlink "$a") and $(readlink "$b") joined, linked at $a and $b"

[ -n "$hang_up_when" ] && pull_out_when "$hang_up_when" "$socat_pid"

status=0
"$@" || status=$?
exit "$status"
