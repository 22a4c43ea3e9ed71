#!/usr/bin/env bash
# Installs what is missing, builds, and runs the control process.
# On a desktop it opens there. Without a display it starts a virtual X server
# of its own, lets the program come up, and leaves a screenshot of what it
# shows in build/screenshot.png (then ends, unless SCREEN_KEEP_RUNNING=1).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target screen VantrelDesktopUninstall

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/screen
fi

echo "No display: starting a virtual X server."
displayfd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x720x24 -noreset -nolisten tcp 3>"$displayfd" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$displayfd")"
rm -f "$displayfd"
cleanup() { kill "${app_pid:-}" 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

export NO_AT_BRIDGE=1
./build/screen &
app_pid=$!
sleep "${SCREEN_SHOT_DELAY:-8}"
import -window root build/screenshot.png
echo "Screenshot of the virtual display: build/screenshot.png"
if [ "${SCREEN_KEEP_RUNNING:-0}" = "1" ]; then
  echo "Running on DISPLAY=$DISPLAY; press Ctrl+C to end."
  wait "$app_pid"
fi
