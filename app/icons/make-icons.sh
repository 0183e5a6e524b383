#!/usr/bin/env bash
# Renders the icon's four sizes from vestrel.svg, and the Windows .ico from them (needs
# ImageMagick). The pictures are kept in the repository, so building never needs this; run it
# again after changing the picture.
set -euo pipefail
cd "$(dirname "$0")"
for s in 32 64 96; do
  convert -background none -density 384 vestrel.svg -resize ${s}x${s} PNG32:vestrel-$s.png
done
# The wide size keeps the dial round and centres it.
convert -background none -density 384 vestrel.svg -resize 100x100 -gravity center \
  -extent 125x100 PNG32:vestrel-125x100.png
# Windows' icon resource (packaging/windows/vestrel.rc.in): the sizes Explorer and the taskbar
# ask for, from the pictures above.
convert vestrel-96.png -resize 16x16 \( vestrel-32.png \) \( vestrel-96.png -resize 48x48 \) \
  \( vestrel-64.png \) \( vestrel-96.png \) vestrel.ico
