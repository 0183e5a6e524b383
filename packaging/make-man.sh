#!/usr/bin/env bash
# Writes the gzipped man page of a program from its own --help, so the options are described in
# one place only.
# Usage: make-man.sh PROGRAM VERSION "ONE-LINE DESCRIPTION" OUTPUT.1.gz [SEE-ALSO...]
#        [--examples README.md] [--date YYYY-MM-DD]
# SEE-ALSO: the other programs' names, for the page's SEE ALSO. --examples: the README's worked
# examples (its ```bash blocks, the tests run each against the simulator), each with the
# paragraph before it, for the page's EXAMPLES after whatever the help has there. --date: the
# page's date, the release's (the package's changelog) so that the same source makes the same
# page; help2man's own "January 2027" is the month it ran, in a form man page checkers reject.
#
# help2man fills every indented paragraph it does not recognise as an option, and hangs it under
# the option before it. Three fixes, on the layout alone so they survive changes to the wording:
# a paragraph with shell comments (aligned in columns, or a line of its own) is a worked example
# and keeps its lines; any other such paragraph is prose about the whole group, set at the
# group's margin; and in an item's description a line that names an argument ("METRES: ...")
# starts a line of its own. The help's "Commands:" and "Exit status:" become sections of their
# own, COMMANDS (each command in bold, its options indented under it) and EXIT STATUS, rather
# than parts of OPTIONS.
set -euo pipefail
program=$1 version=$2 name=$3 out=$4
shift 4
see_also=() readme= date=
while [ $# -gt 0 ]; do
  case $1 in
    --examples) readme=$2; shift 2 ;;
    --date) date=$2; shift 2 ;;
    *) see_also+=("$1"); shift ;;
  esac
done

include=$(mktemp)
trap 'rm -f "$include" "$out.tmp"' EXIT
# roff: a backslash is \e, and a line may not begin with a dot or an apostrophe.
roff_escape() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
if [ -n "$readme" ]; then
  {
    echo "[>EXAMPLES]"
    awk '
      /^```bash$/ { inblock = 1; print "\x01" caption; caption = ""; next }
      inblock && /^```$/ { inblock = 0; print "\x03"; next }
      inblock { print "\x02" $0; next }
      /^```/ { other = !other; caption = ""; next }
      other || /^#/ { caption = ""; next }
      /^$/ { blank = 1; next }
      {
        if (blank) { caption = ""; blank = 0 }
        gsub(/`/, ""); caption = caption (caption == "" ? "" : " ") $0
      }
    ' "$readme" | roff_escape | awk '
      /^\x01/ { print ".PP"; print substr($0, 2); print ".PP"; print ".nf"; print ".RS"; next }
      /^\x02/ { print substr($0, 2); next }
      /^\x03/ { print ".RE"; print ".fi" }
    '
  } >>"$include"
fi
if [ ${#see_also[@]} -gt 0 ]; then
  echo "[SEE ALSO]" >>"$include"
  for ((i = 0; i < ${#see_also[@]}; i++)); do
    sep=,
    [ $i -eq $((${#see_also[@]} - 1)) ] && sep=
    echo ".BR ${see_also[i]} (1)$sep"
  done >>"$include"
fi

page=$(help2man --locale=C.UTF-8 --no-info --section=1 --name="$name" --version-string="$version" \
  --include="$include" "$program")
printf '%s\n' "$page" | awk '
  function flush() {
    if (!inpara) return
    if (example) { print ".IP"; print ".nf"; printf "%s", body; print ".fi" }
    else { print ".PP"; printf "%s", body }
    inpara = 0; body = ""; example = 0
  }
  function unnest() { if (nested) { print ".RE"; nested = 0 } }
  /^\.SS "Commands:"$/ { flush(); item = 0; print ".SH COMMANDS"; commands = 1; next }
  /^\.SS "Exit status:"$/ { flush(); unnest(); item = 0; commands = 0; print ".SH \"EXIT STATUS\""; next }
  /^\.S[HS] / { flush(); unnest(); item = 0; commands = 0; print; next }
  /^\.IP$/ { flush(); item = 0; inpara = 1; next }
  /^\.TP$/ && commands { flush(); item = 1; tag = 1; next }
  /^\.TP$/ { flush(); print; item = 1; next }
  /^\./ { flush(); item = 0; print; next }
  # Under COMMANDS the name of a command is set in bold, and its options indented under it.
  tag {
    tag = 0; item++
    if ($0 ~ /^(\\fB)?\\-/) {
      if (!nested) { print ".RS"; nested = 1 }
      print ".TP"; print; next
    }
    unnest(); print ".TP"
    line = $0; words = ""
    while (match(line, /^[a-z][a-z-]* ?/)) { words = words substr(line, 1, RLENGTH); line = substr(line, RLENGTH + 1) }
    sub(/ $/, "", words)
    print "\\fB" words "\\fR" (line == "" ? "" : " " line); next
  }
  inpara { body = body $0 "\n"; if ($0 ~ /[^ ]   *# / || $0 ~ /^# /) example = 1; next }
  item > 1 && /^[A-Z][A-Z_]*: / { print ".br" }
  item { item++ }
  { print }
  END { flush(); unnest() }
' | perl -CS -pe 's/([^\x00-\x7f])/sprintf("\\[u%04X]", ord $1)/ge' | LC_ALL=C awk -v date="$date" '
  # The page as a man page checker (mandoc -Tlint) wants it: any character beyond ASCII as its
  # escape (above, so that the length of a line is what the checker counts), the date in ISO
  # form, no paragraph break straight after a heading (which starts one anyway), and no line of
  # running text over 80 bytes, folded at a space; lines set as they stand (.nf) stay whole.
  function fold(line,   i, cut, head) {
    while (length(line) > 80) {
      cut = 0
      for (i = 81; i > 1 && !cut; i--) if (breakable(line, i)) cut = i
      for (i = 82; i <= length(line) && !cut; i++) if (breakable(line, i)) cut = i
      if (!cut) break
      head = substr(line, 1, cut - 1)
      while (breakable(head, length(head))) head = substr(head, 1, length(head) - 1)
      print head
      line = substr(line, cut + 1)
      sub(/^ +/, "", line)
      if (line ~ /^[.\047]/) line = "\\&" line
    }
    print line
  }
  # A space that is no escaped one ("\ ") may end a line.
  function breakable(line, i) { return substr(line, i, 1) == " " && substr(line, i - 1, 1) != "\\" }
  /^\.TH / && date != "" {
    n = split($0, f, "\"")
    if (n >= 7) { f[4] = date; line = f[1]; for (i = 2; i <= n; i++) line = line "\"" f[i]; $0 = line }
  }
  /^\.(PP|LP|P)$/ && heading { heading = 0; next }
  { heading = ($0 ~ /^\.S[HS]( |$)/) }
  /^\.nf/ { nofill = 1 }
  /^\.fi/ { nofill = 0 }
  /^[.\047]/ || nofill { print; next }
  { fold($0) }
' | gzip -9n >"$out.tmp"
mv "$out.tmp" "$out"
