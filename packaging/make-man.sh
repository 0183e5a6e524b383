#!/usr/bin/env bash
# Writes the gzipped man page of a program from its own --help, so the options are described in
# one place only. Usage: make-man.sh PROGRAM VERSION "ONE-LINE DESCRIPTION" OUTPUT.1.gz
#
# help2man fills every indented paragraph it does not recognise as an option, and hangs it under
# the option before it. Three fixes, on the layout alone so they survive changes to the wording:
# a paragraph with shell comments (aligned in columns, or a line of its own) is a worked example
# and keeps its lines; any other such paragraph is prose about the whole group, set at the
# group's margin; and in an item's description a line that names an argument ("METRES: ...")
# starts a line of its own.
set -euo pipefail
program=$1 version=$2 name=$3 out=$4

page=$(help2man --no-info --section=1 --name="$name" --version-string="$version" "$program")
printf '%s\n' "$page" | awk '
  function flush() {
    if (!inpara) return
    if (example) { print ".IP"; print ".nf"; printf "%s", body; print ".fi" }
    else { print ".PP"; printf "%s", body }
    inpara = 0; body = ""; example = 0
  }
  /^\.IP$/ { flush(); item = 0; inpara = 1; next }
  /^\.TP$/ { flush(); print; item = 1; next }
  /^\./ { flush(); item = 0; print; next }
  inpara { body = body $0 "\n"; if ($0 ~ /[^ ]   *# / || $0 ~ /^# /) example = 1; next }
  item > 1 && /^[A-Z][A-Z_]*: / { print ".br" }
  item { item++ }
  { print }
  END { flush() }
' | gzip -9n >"$out.tmp"
mv "$out.tmp" "$out"
