#!/usr/bin/env bash
# The installer as a workshop's IT uses it, under wine's msiexec: a silent install puts the
# programs and the Start-menu shortcut in place with an entry under Apps; the installed programs
# start; a newer package (the same programs, a higher version) replaces it in place; uninstalling
# removes everything.
#
#   msi-e2e.sh WINE_SH PREFIX MSI MAKE_MSI_SH PROGRAMS_DIR ICON WORK_DIR
. "$(dirname "$0")/prelude.sh"
msi=$3
make_msi=$4
programs=$5
icon=$6
work=$7
win() { "$wine_sh" "$prefix" "$@" </dev/null; }
winpath() { echo "Z:${1//\//\\}"; }

dir="$prefix/drive_c/Program Files/Vestrel"
# The package asks for the all-users Start menu (ALLUSERS=1); wine's msiexec puts the shortcut
# in the installing user's, which Windows does only for a per-user install. Either will do here.
shortcuts=("$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vestrel.lnk"
           "$prefix/drive_c/users/${USER:-$(id -un)}/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vestrel.lnk")
shortcut_there() { [ -f "${shortcuts[0]}" ] || [ -f "${shortcuts[1]}" ]; }
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The entries under Apps named Vestrel, one "VERSION|PUBLISHER" line each.
entries() {
  win reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | awk '
    function value() { v = $0; sub(/^ *[A-Za-z]+ +REG_SZ +/, "", v); return v }
    /^HKEY/ { if (name == "Vestrel") print version "|" publisher; name = version = publisher = "" }
    $1 == "DisplayName" { name = value() }
    $1 == "DisplayVersion" { version = value() }
    $1 == "Publisher" { publisher = value() }
    END { if (name == "Vestrel") print version "|" publisher }'
}

mkdir -p "$work"
# A run killed halfway may have left an installation behind.
win msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1

version=$(basename "$msi" | sed -E 's/^vestrel-(.*)-win64\.msi$/\1/')
win msiexec /i "$(winpath "$msi")" /qn || fail "msiexec /i exited with $?"
for f in vestrel.exe vestrel-cli.exe LEIA-ME.txt licencas/OpenSSL-LICENSE.txt \
  licencas/PostgreSQL-COPYRIGHT licencas/openssl.debian-copyright \
  licencas/postgresql-15.debian-copyright; do
  [ -f "$dir/$f" ] || fail "no $f in Program Files"
done
shortcut_there || fail "no Start-menu shortcut"
[ "$(entries)" = "$version|Vestrel developers" ] || fail "entry under Apps: '$(entries)'"
echo "msi-e2e: installed $version"

# The installed programs run: the command-line tool says its version, the window stays up
# (offscreen: nobody looks) until it is ended.
out=$(win "C:\\Program Files\\Vestrel\\vestrel-cli.exe" --version | tr -d '\r')
grep -qF "$version" <<<"$out" || fail "installed vestrel-cli.exe --version said '$out'"
QT_QPA_PLATFORM=offscreen "$wine_sh" "$prefix" "C:\\Program Files\\Vestrel\\vestrel.exe" \
  </dev/null >"$work/vestrel.log" 2>&1 &
app=$!
sleep 5
if kill -0 "$app" 2>/dev/null; then
  echo "msi-e2e: the installed vestrel.exe is running"
  kill "$app"
  wait "$app" 2>/dev/null
  win taskkill /f /im vestrel.exe >/dev/null 2>&1
else
  wait "$app"
  fail "the installed vestrel.exe ended at once with $? ($(cat "$work/vestrel.log"))"
fi

# A newer package replaces the installed one: one entry, the new version, the files in place.
next="$work/vestrel-next-win64.msi"
"$make_msi" 99.0 "$programs" "$icon" "$next" || fail "could not build the newer package"
win msiexec /i "$(winpath "$next")" /qn || fail "msiexec /i of the newer package exited with $?"
[ "$(entries)" = "99.0|Vestrel developers" ] || fail "after the upgrade, under Apps: '$(entries)'"
[ -f "$dir/vestrel.exe" ] && shortcut_there || fail "the upgrade lost files or the shortcut"
echo "msi-e2e: upgraded to 99.0"

win msiexec /x "$(winpath "$next")" /qn || fail "msiexec /x exited with $?"
[ ! -e "$dir" ] || fail "Program Files\\Vestrel is still there: $(ls "$dir")"
shortcut_there && fail "the shortcut is still there"
[ -z "$(entries)" ] || fail "still under Apps: '$(entries)'"
echo "msi-e2e: uninstalled"

finish
