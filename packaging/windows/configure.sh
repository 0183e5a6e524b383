#!/usr/bin/env bash
# Configures the Windows cross-build (`make windows`, `make test-windows`).
#
#   configure.sh WIN_BUILD NATIVE_BUILD
#
# The static Windows Qt is QT_WIN_PREFIX when set; otherwise the tarball in ../shared/toolchains
# (beside the project; QT_WIN_TARBALL names another), unpacked once into WIN_BUILD. The tests
# under wine use the native simulator and PostgreSQL harness of NATIVE_BUILD. Exits 3, saying
# how to get a Windows Qt, when there is none.
set -euo pipefail

win_build=$(realpath -m "$1")
native_build=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
tarball=${QT_WIN_TARBALL:-$root/../shared/toolchains/qt6-static-mingw64.tar.xz}

if [ -n "${QT_WIN_PREFIX:-}" ]; then
  qt=$QT_WIN_PREFIX
  if [ ! -d "$qt/lib/cmake/Qt6" ]; then
    echo "QT_WIN_PREFIX=$qt holds no Qt 6 (no lib/cmake/Qt6 in it)." >&2
    exit 1
  fi
elif [ -f "$tarball" ]; then
  mkdir -p "$win_build"
  qt=$win_build/qt6-static-mingw64
  stamp=$qt/.unpacked
  if [ ! -f "$stamp" ] || [ "$tarball" -nt "$stamp" ]; then
    echo "Unpacking the Windows Qt into $qt"
    rm -rf "$qt"
    tar -xJf "$tarball" -C "$win_build"
    touch "$stamp"
  fi
else
  cat >&2 <<EOF
No Windows Qt: QT_WIN_PREFIX is not set and there is no $tarball.
Build one with packaging/windows/build-qt-mingw.sh (Debian 12, about an hour on two cores),
then run again with QT_WIN_PREFIX=<the qt6-static-mingw64 folder it made>.
EOF
  exit 3
fi

# The host's Qt tools (moc, rcc) generate code for the Windows Qt, so both must be 6.4.2.
# The rest of the set-up is the windows preset's; only where things are comes from here.
cd "$root"
cmake --preset windows -B "$win_build" -DCMAKE_PREFIX_PATH="$(realpath "$qt")" --no-warn-unused-cli \
  -DVESTREL_SIM="$(realpath -m "$native_build")/sim/vestrel-sim" \
  -DVESTREL_PG_HARNESS="$(realpath -m "$native_build")/tests/server/pg-harness" >/dev/null
