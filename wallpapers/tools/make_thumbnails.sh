#!/bin/sh
# Makes thumbnail.jpg (640x360) of each page theme from a headless Chromium
# screenshot with the page's "#preview" sample data. The video theme's
# thumbnail comes from its video (make_scene.sh).
#   sh wallpapers/tools/make_thumbnails.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for theme in aurora-palette spectrum-bars now-playing system-monitor firefly-pond; do
    "$here/shoot.sh" "$here/../$theme" "$tmp/$theme.png" "#preview" 3000
    convert "$tmp/$theme.png" -resize 640x360 -strip -quality 84 "$here/../$theme/thumbnail.jpg"
    ls -l "$here/../$theme/thumbnail.jpg"
done
