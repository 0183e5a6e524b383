# Sourced first by the Windows test scripts, which all begin WINE_SH PREFIX: the script's name
# for its messages, those two arguments, the failures counted and how the script ends.
#
#   . "$(dirname "$0")/prelude.sh"
set -uo pipefail

name=$(basename "$0" .sh)
wine_sh=$1
prefix=$2
failures=0

# A failure is counted and the script goes on, so that one run shows every failure. A script
# that cannot go on after one (a window that did not come up) defines its own.
fail() {
  echo "$name: FAILED: $*" >&2
  failures=$((failures + 1))
}

# The script's last word: its status says whether anything failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$name: $failures failure(s)" >&2
    exit 1
  fi
  echo "$name: all passed"
  exit 0
}

# The main window's title as xdotool searches for it, from the version the build passes.
window_title() {
  local version=${VESTREL_VERSION:?"the test passes the version of the program in VESTREL_VERSION"}
  local pattern=${version//./\\.}
  echo "^Vestrel - V${pattern}\$"
}

# The first visible window whose name matches PATTERN, waited for up to SECONDS. xdotool gives up
# on a whole search when one window vanishes under it (X's BadWindow, as a box closes or wine
# maps a window anew), which a busy machine makes likely: so the search is asked again until the
# time is up, rather than waited on once with --sync.
visible_window() {
  local seconds=$1 pattern=$2 found
  local deadline=$((SECONDS + seconds))
  while :; do
    found=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n1)
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
