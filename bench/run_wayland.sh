#!/usr/bin/env bash
# Runs a Wayland benchmark inside a headless sway (pixman renderer, two
# 1280x720 outputs side by side); the benchmark gets its arguments and then sway's pid. sway
# refuses to run as root: started as root, this runs sway and the benchmark as the
# unprivileged user kvswl (made when missing).
#   bench/run_wayland.sh [BUILD_DIR [BENCHMARK [ARGS...]]]
#   (default: build wayland_wallpaper; e.g. build wayland_small_area 3)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bench=${2:-wayland_wallpaper}
bench_args=("${@:3}")
user_args=()
if [ "$(id -u)" -eq 0 ]; then
  id kvswl >/dev/null 2>&1 || useradd -m kvswl
  user_args=(setpriv --reuid="$(id -u kvswl)" --regid="$(id -g kvswl)" --init-groups)
  owner=kvswl
else
  owner=$(id -un)
fi
dir=$(mktemp -d /tmp/kvs-bench-sway.XXXXXX)
chown "$owner" "$dir"
chmod 700 "$dir"
printf 'output HEADLESS-1 resolution 1280x720 position 0 0\nxwayland disable\n' > "$dir/config"
chown "$owner" "$dir/config"
"${user_args[@]}" env -i PATH="$PATH" XDG_RUNTIME_DIR="$dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman sway -c "$dir/config" >"$dir/sway.log" 2>&1 &
sway_pid=$!
trap 'kill "$sway_pid" 2>/dev/null; wait "$sway_pid" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [ -S "$dir/wayland-1" ] && ls "$dir"/sway-ipc.*.sock >/dev/null 2>&1 && break; sleep 0.1; done
ipc=$(ls "$dir"/sway-ipc.*.sock)
"${user_args[@]}" env -i PATH="$PATH" SWAYSOCK="$ipc" swaymsg create_output >/dev/null
"${user_args[@]}" env -i PATH="$PATH" SWAYSOCK="$ipc" swaymsg output HEADLESS-2 resolution 1280x720 position 1280 0 \
  >/dev/null
"${user_args[@]}" env -i PATH="$PATH" XDG_RUNTIME_DIR="$dir" WAYLAND_DISPLAY="$dir/wayland-1" \
  "$build/bench/bench_$bench" "${bench_args[@]}" "$sway_pid"
