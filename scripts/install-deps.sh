#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and `make run` need, and only those that
# are missing, so that a machine that already has them hears nothing from this script.
# With --run only what building and running the window (and the simulator beside it) needs,
# for `make run`; with --windows it adds what the Windows build and its tests under wine need
# (`make windows`, `make test`), which the everyday targets do without; with --bench, the
# programs `make bench` measures the window against (PuTTY), which nothing else needs.
set -euo pipefail

# Building the programs, and running the window, on a display or a virtual one (xvfb-run).
run_packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev libgl-dev
  libcli11-dev nlohmann-json3-dev
  libsqlite3-dev  # the calibration journal (records/)
  libtomlplusplus-dev  # the settings file (settings/), header-only on both systems
  libpq-dev  # the workshop's server (server/)
  libudev-dev
  qt6-translations-l10n  # Qt's own texts in Portuguese, compiled into the window
  xvfb xauth fonts-dejavu-core
)
# The tests, the package, the fuzzers and the benchmarks; jq for the README's examples.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  umockdev libumockdev-dev
  fonts-liberation
  libxcb1-dev  # the benchmarks hear from the X server when a window is mapped
  dpkg-dev desktop-file-utils help2man file man-db jq
  lintian mandoc appstream  # Debian's checks on the package, its man pages, its AppStream data
  clang libclang-rt-14-dev llvm
  clang-format  # the format check, first in `make test`
  postgresql-15 openssl  # a throw-away server with its own CA for the server tests
  libreoffice-calc-nogui  # opens records --spreadsheet as a Brazilian spreadsheet would
)
packages=("${run_packages[@]}")
if [ "${1:-}" = "--only" ]; then
  # Just the packages named after it (the format check needs nothing else).
  shift
  packages=()
elif [ "${1:-}" = "--run" ]; then
  shift
else
  packages+=("${test_packages[@]}")
fi
# The mingw-w64 cross compiler (posix threads: the win32 variant has no std::mutex) with its
# binutils and windres, GoogleTest's sources to build for Windows, wine to run what was built,
# and a virtual display with a screenshot tool for the window's smoke test.
windows_packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest xz-utils
  wine64 fonts-wine xvfb xauth xdotool imagemagick socat
  sqlite3  # the window's and vestrel-cli.exe's tests read the journals they wrote
)
# The Windows installer (vestrel-<version>-win64.msi), made with wixl.
windows_packages+=(wixl)
# The terminal an operator might open on the serial line instead of the window.
bench_packages=(putty)
bench_packages+=(sqlite3)  # the shell the journal's listings are measured beside
if [ "${1:-}" = "--windows" ]; then
  shift
  packages+=("${windows_packages[@]}")
elif [ "${1:-}" = "--bench" ]; then
  shift
  packages+=("${bench_packages[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
