#!/usr/bin/env bash
# Builds the Windows installer with wixl from the programs of the zip.
#
#   make-msi.sh VERSION PROGRAMS_DIR ICON OUTPUT
#
# PROGRAMS_DIR holds vestrel.exe, vestrel-cli.exe, LEIA-ME.txt and licencas/ (what vestrel.wxs
# names of it). wixl takes its sources'
# paths relative to where it runs, so everything is gathered in a folder of its own first.
set -euo pipefail

version=$1
programs=$2
icon=$3
output=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/programs"
cp "$programs/vestrel.exe" "$programs/vestrel-cli.exe" "$programs/LEIA-ME.txt" "$work/programs/"
cp -r "$programs/licencas" "$work/programs/"
cp "$icon" "$work/vestrel.ico"
cp "$here/vestrel.wxs" "$work/"
cd "$work"
wixl -a x64 -D Version="$version" -D Programs=programs -D Icon=vestrel.ico \
  -o vestrel.msi vestrel.wxs
mv vestrel.msi "$output"
