#!/usr/bin/env bash
# Checks a built vestrel .deb without installing it: its control fields, and that it unpacks into
# a scratch root holding exactly the expected files, each of the right kind; then Debian's own
# checks on the package (lintian), its man pages (mandoc) and its AppStream metadata
# (appstreamcli), which scripts/install-deps.sh installs.
# Usage: packaging/check-deb.sh BUILD/vestrel_VERSION_ARCH.deb, where `make package` leaves it
set -euo pipefail

deb=${1:?usage: $0 BUILD/vestrel_VERSION_ARCH.deb}
[ -f "$deb" ] || { echo "check-deb: no such file: $deb" >&2; exit 1; }
# The version the package must carry is the project's, read from the cache of the build that
# made it, so that this script never has to be told of a new one.
cache=$(dirname "$deb")/CMakeCache.txt
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache" 2>/dev/null || true)
[ -n "$version" ] || {
  echo "check-deb: no project version in $cache: give the package in the build that made it" >&2
  exit 1
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "check-deb: $*" >&2; failures=$((failures + 1)); }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vestrel ] || fail "Package is '$(field Package)', not vestrel"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not the build's $version"
maintainer=$(field Maintainer)
[[ $maintainer =~ ^Vestrel\ developers\ \<[^@\<\>\ ]+@[^@\<\>\ ]+\>$ ]] ||
  fail "Maintainer is '$maintainer', not 'Vestrel developers <address>'"
[ -n "$(field Description)" ] || fail "no Description"
# Computed from the binaries, so an empty or Qt-less list means the computation did not run.
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6widgets6 qt6-qpa-plugins; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] ||
    fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$root"

expected=(
  usr/bin/vestrel
  usr/bin/vestrel-cli
  usr/bin/vestrel-sim
  usr/share/applications/vestrel.desktop
  usr/share/bash-completion/completions/vestrel-cli
  usr/share/doc/vestrel/changelog.gz
  usr/share/doc/vestrel/copyright
  usr/share/icons/hicolor/32x32/apps/vestrel.png
  usr/share/icons/hicolor/64x64/apps/vestrel.png
  usr/share/icons/hicolor/96x96/apps/vestrel.png
  usr/share/icons/hicolor/scalable/apps/vestrel.svg
  usr/share/man/man1/vestrel.1.gz
  usr/share/man/man1/vestrel-cli.1.gz
  usr/share/man/man1/vestrel-sim.1.gz
  usr/share/metainfo/io.github.vestrel.Vestrel.metainfo.xml
  usr/share/vestrel/server-schema.sql
)
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$actual" != "$wanted" ]; then
  fail "the files differ from the expected list (< expected, > in the package):"
  diff <(echo "$wanted") <(echo "$actual") | grep '^[<>]' >&2 || true
fi

kind() { [ -e "$root/$1" ] && file -b "$root/$1"; }
for exe in usr/bin/vestrel usr/bin/vestrel-cli usr/bin/vestrel-sim; do
  [ -x "$root/$exe" ] || fail "$exe is not executable"
  [[ $(kind "$exe") == ELF*executable* ]] || fail "$exe is not an ELF executable: $(kind "$exe")"
done
"$root/usr/bin/vestrel-sim" --help >/dev/null || fail "the packaged vestrel-sim does not run"
"$root/usr/bin/vestrel-cli" --help >/dev/null || fail "the packaged vestrel-cli does not run"
# The window answers --help and --version before it looks for a display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vestrel" --version |
  grep -qx "vestrel $version" || fail "the packaged vestrel does not answer --version without a display"

for size in 32 64 96; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/vestrel.png
  [[ $(kind "$icon") == "PNG image data, $size x $size,"* ]] ||
    fail "$icon is not a ${size}x${size} PNG: $(kind "$icon")"
done
[[ $(kind usr/share/icons/hicolor/scalable/apps/vestrel.svg) == *SVG* ]] ||
  fail "the scalable icon is not an SVG"

desktop=$root/usr/share/applications/vestrel.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "vestrel.desktop does not validate"
  # The entry must name what the package holds.
  grep -qx 'Exec=vestrel' "$desktop" || fail "vestrel.desktop does not run vestrel"
  grep -qx 'Icon=vestrel' "$desktop" || fail "vestrel.desktop does not use the vestrel icon"
fi

# What software centres read: valid by appstreamcli's rules, warnings included, checked offline
# against the rest of the package (the menu entry it names as the way to start the window), and
# its release the package's.
metainfo=$root/usr/share/metainfo/io.github.vestrel.Vestrel.metainfo.xml
if [ -f "$metainfo" ]; then
  report=$(appstreamcli validate-tree --no-net --explain "$root" 2>&1) ||
    fail "the AppStream metadata does not validate:"$'\n'"$report"
  grep -q '<launchable type="desktop-id">vestrel.desktop</launchable>' "$metainfo" ||
    fail "the AppStream metadata does not name vestrel.desktop"
  release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
  [ "$release" = "$version" ] ||
    fail "the AppStream metadata's newest release is '$release', not the build's $version"
fi

# The changelog's newest entry is this version, signed by the package's maintainer.
changelog=$root/usr/share/doc/vestrel/changelog.gz
if [ -f "$changelog" ]; then
  top=$(gzip -dc "$changelog" | head -n 1)
  [[ $top == "vestrel ($version) "* ]] ||
    fail "the changelog's newest entry is not $version: $top"
  signer=$(gzip -dc "$changelog" | sed -n 's/^ -- \(.*>\)  .*/\1/p' | head -n 1)
  [ "$signer" = "$maintainer" ] ||
    fail "the changelog's newest entry is signed '$signer', not by the Maintainer '$maintainer'"
fi

# Each page as man page checkers want it (mandoc: not a word, not even of style).
for page in "$root"/usr/share/man/man1/*.1.gz; do
  lint=$(mandoc -Tlint "$page" 2>&1) || true
  [ -z "$lint" ] || fail "mandoc finds fault with ${page#"$root"/}:"$'\n'"$lint"
done
# The window's page names the calibration journal, the variables that change where it is and
# whether it is written, and where the window lists its records.
if [ -f "$root/usr/share/man/man1/vestrel.1.gz" ]; then
  # As shown, each paragraph a line of its own, the spaces between words single.
  shown=$(MANWIDTH=1000 man -l "$root/usr/share/man/man1/vestrel.1.gz" 2>/dev/null | tr -s ' ')
  section() { sed -n "/^$1\$/,/^[A-Z]/p" <<<"$shown"; }
  files=$(section FILES) environment=$(section ENVIRONMENT)
  for path in '~/.local/share/vestrel/records.sqlite' '$XDG_DATA_HOME/vestrel/records.sqlite'; do
    grep -qF -- "$path" <<<"$files" || fail "the vestrel man page does not name $path under FILES"
  done
  grep -qF 'background opens a menu with "Registros de calibração…"' <<<"$files" ||
    fail "the vestrel man page does not say under FILES where the window lists the records"
  for variable in VESTREL_RECORDS VESTREL_NO_RECORD; do
    grep -qw "$variable" <<<"$environment" ||
      fail "the vestrel man page does not name $variable under ENVIRONMENT"
  done
fi

# Each page is section 1, titled for its program, describes an option only that program has, and
# names the other programs under SEE ALSO.
for page in "vestrel-sim link" "vestrel-cli calibrate" "vestrel version"; do
  read -r program option <<<"$page"
  man=$root/usr/share/man/man1/$program.1.gz
  [ -f "$man" ] || continue
  text=$(gzip -dc "$man") || { fail "the $program man page is not gzip data"; continue; }
  title=$(tr '[:lower:]' '[:upper:]' <<<"$program")
  grep -q "^\.TH $title \"\?1\"\? " <<<"$text" || fail "the $program man page has no section 1 title"
  grep -q -- "$option" <<<"$text" || fail "the $program man page does not describe its options"
  see_also=$(sed -n '/^\.SH "SEE ALSO"/,$p' <<<"$text")
  for other in vestrel vestrel-cli vestrel-sim; do
    [ "$other" = "$program" ] && continue
    grep -q "^\.BR $other (1)" <<<"$see_also" || fail "the $program man page does not name $other under SEE ALSO"
  done
done
# vestrel-cli's page: its commands, each with its options, the exit status and the worked
# examples in sections of their own.
if [ -f "$root/usr/share/man/man1/vestrel-cli.1.gz" ]; then
  text=$(gzip -dc "$root/usr/share/man/man1/vestrel-cli.1.gz")
  for section in COMMANDS '"EXIT STATUS"' EXAMPLES; do
    grep -qx "\.SH $section" <<<"$text" || fail "the vestrel-cli man page has no $section section"
  done
  examples=$(sed -n '/^\.SH EXAMPLES/,/^\.SH/p' <<<"$text")
  grep -q '^while read -r port' <<<"$examples" && grep -q '^jq -s' <<<"$examples" ||
    fail "the vestrel-cli man page lacks the while-read and the jq examples"
  # A command's options are shown under it, further in than the commands.
  shown=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/vestrel-cli.1.gz" 2>/dev/null)
  command_at=$(grep -m1 '^ *calibrate METRES' <<<"$shown" | sed 's/[^ ].*//' | wc -c)
  option_at=$(grep -m1 '^ *--finish-after-pulses N$' <<<"$shown" | sed 's/[^ ].*//' | wc -c)
  [ "$option_at" -gt "$command_at" ] && [ "$command_at" -gt 1 ] ||
    fail "the vestrel-cli man page does not set calibrate's options under it"
fi
# Scripts rely on the exit codes, so the page must list them.
if [ -f "$root/usr/share/man/man1/vestrel-cli.1.gz" ]; then
  for code in 0 1 2 3 64; do
    gzip -dc "$root/usr/share/man/man1/vestrel-cli.1.gz" | grep -qx "$code" ||
      fail "the vestrel-cli man page does not list exit code $code"
  done
fi

# The example keeps its lines when the page is shown: the command, then its output.
if [ -f "$root/usr/share/man/man1/vestrel-cli.1.gz" ]; then
  shown=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/vestrel-cli.1.gz" 2>/dev/null)
  grep -q '^ *vestrel-cli --port [^#]*--finish-after-pulses [0-9]*$' <<<"$shown" &&
    grep -q '^ *# {"result":"accepted"' <<<"$shown" ||
    fail "the vestrel-cli man page runs its example's lines together"
fi

# The completion loads in bash and completes vestrel-cli.
completion=$root/usr/share/bash-completion/completions/vestrel-cli
if [ -f "$completion" ]; then
  bash -c 'source "$1" && complete -p vestrel-cli' _ "$completion" >/dev/null ||
    fail "the bash completion does not set up vestrel-cli"
fi

# Debian's own checks on the package as a whole, warnings included.
report=$(lintian --fail-on error,warning "$deb" 2>&1) ||
  fail "lintian finds fault with the package:"$'\n'"$report"

if [ "$failures" -ne 0 ]; then
  echo "check-deb: $deb: $failures problem(s)" >&2
  exit 1
fi
echo "check-deb: $deb: control fields and ${#expected[@]} files as expected"
