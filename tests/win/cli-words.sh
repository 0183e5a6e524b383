#!/usr/bin/env bash
# vestrel-cli.exe under wine with the words a workshop in Brazil types: an operator, a vehicle,
# a note and a correction's reason with accents, a journal in a folder whose name has them, a
# certificate written to a file named after the operator. Each is kept, shown and opened as
# typed: UTF-8 in the journal, on a pipe and in the certificate, and readable on a console.
# Run inside with-sim.sh.
#
#   cli-words.sh WINE_SH PREFIX VESTREL_CLI_EXE COM_PORT
. "$(dirname "$0")/prelude.sh"
exe=$3
com=$4

# wine reads the command line it is given in the locale's encoding, and takes the ANSI code page
# from the locale's language: C makes it 1252, a Brazilian Windows' own, in which a program that
# reads argv as the C library hands it gets "João" as 4A 6F E3 6F.
export LC_ALL=C.UTF-8
unset LANGUAGE

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/Calibrações São João"  # made by the journal itself
journal="$folder/diário.sqlite"
certificate="$work/certificado de João.html"
operator="João"
vehicle="Caminhão 7"
stored_vehicle="CAMINHÃO 7"  # vehicle ids are kept in capitals, accented letters too
note="calibração após a troca dos pneus"
reason="correção: o operador é José"

# The same path as a program in the prefix names it (drive Z: is /).
windows() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }
cli() { "$wine_sh" "$prefix" "$exe" "$@"; }
# A column of record ID as SQLite has it, byte for byte.
stored() { sqlite3 "$journal" "SELECT hex($2) FROM calibration_record WHERE id = $1"; }

records=(--records "$(windows "$journal")")
out=$(cli --port "$com" "${records[@]}" --operator "$operator" --vehicle "$vehicle" \
  --note "$note" --json force 1000 2>&1) || fail "force with accented words: $out"
[ -f "$journal" ] || fail "no journal at $journal"
[ "$(stored 1 operator)" = "$(hex "$operator")" ] ||
  fail "operator stored as $(stored 1 operator), not $operator in UTF-8 ($(hex "$operator"))"
[ "$(stored 1 vehicle)" = "$(hex "$stored_vehicle")" ] ||
  fail "vehicle stored as $(stored 1 vehicle), not $stored_vehicle in UTF-8"
[ "$(stored 1 note)" = "$(hex "$note")" ] || fail "note stored as $(stored 1 note)"

out=$(cli "${records[@]}" records amend 1 --reason "$reason" --operator "José" 2>&1) ||
  fail "records amend: $out"
[ "$(stored 2 amend_reason)" = "$(hex "$reason")" ] ||
  fail "the reason stored as $(stored 2 amend_reason)"
[ "$(stored 2 operator)" = "$(hex "José")" ] || fail "the amended operator stored as $(stored 2 operator)"

# On a pipe the records are UTF-8, as on Linux; the journal named by the environment is found
# as well as the one named on the command line.
# Each row as written (--history): the listing's current state would show the amended operator.
listed=$(cli "${records[@]}" records --history --json 2>&1 | tr -d '\r')
grep -qF "\"operator\":\"$operator\",\"note\":\"$note\"" <<<"$listed" ||
  fail "records --json does not give the words as typed: $listed"
listed=$(VESTREL_RECORDS=$(windows "$journal") cli records --history --json 2>&1 | tr -d '\r')
grep -qF "\"amend_reason\":\"$reason\"" <<<"$listed" ||
  fail "the journal named by VESTREL_RECORDS was not read: $listed"

out=$(cli "${records[@]}" records certificate 1 -o "$(windows "$certificate")" 2>&1) ||
  fail "records certificate -o: $out"
if [ -f "$certificate" ]; then
  grep -qF "$operator" "$certificate" || fail "the certificate does not name $operator"
else
  fail "no certificate at $certificate: $(ls "$work")"
fi

# On a console (a pseudo-terminal here, which wine makes one of) the words read as typed, on
# standard output and standard error alike. wine's console draws with escape sequences, left
# out before looking.
on_console() {
  TERM=xterm script -qec "$(printf '%q ' "$wine_sh" "$prefix" "$exe" "$@")" /dev/null |
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r'
}
shown=$(on_console "${records[@]}" records --history)
grep -qF "operator=$operator" <<<"$shown" || fail "a console shows the record as: $shown"
shown=$(on_console --port "Jão" status)
grep -qF "Jão" <<<"$shown" || fail "a console shows the error as: $shown"

finish
