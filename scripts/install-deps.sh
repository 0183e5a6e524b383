#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and `make run` need, and only those that
# are missing, so that a machine that already has them hears nothing from this script.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  libcli11-dev nlohmann-json3-dev
  libudev-dev umockdev libumockdev-dev
  xvfb xauth fonts-liberation fonts-dejavu-core
  dpkg-dev desktop-file-utils help2man file
  clang libclang-rt-14-dev llvm
)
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
