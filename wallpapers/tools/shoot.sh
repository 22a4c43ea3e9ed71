#!/bin/sh
# Screenshots a bundled theme's page with headless Chromium, for looking at
# it and for its thumbnail.
# Usage: wallpapers/tools/shoot.sh THEME_FOLDER OUT.png [#fragment] [ms]
# The fragment "#preview" makes the data-driven themes play sample data.
set -eu
theme=$(cd "$1" && pwd)
out=$2
frag=${3:-}
budget=${4:-4000}
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --mute-audio \
    --allow-file-access-from-files --autoplay-policy=no-user-gesture-required \
    --window-size=1280,720 --virtual-time-budget="$budget" \
    --screenshot="$out" "file://$theme/index.html$frag" >/dev/null 2>&1
