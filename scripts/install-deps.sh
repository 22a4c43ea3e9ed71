#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the project need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build git
  libgtest-dev libgmock-dev clang clang-format clang-tidy
  libgtk-3-dev libwebkit2gtk-4.1-dev libgstreamer1.0-dev libdbusmenu-glib-dev libepoxy-dev
  libx11-dev libxext-dev libxrandr-dev libxi-dev libxtst-dev
  libpulse-dev libcurl4-openssl-dev libssl-dev libpci-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  xvfb xauth x11-xserver-utils x11-utils x11-apps xdotool imagemagick openbox pcmanfm xfdesktop4 trayer xcompmgr
  libarchive-tools dbus dbus-x11 pulseaudio pulseaudio-utils sox mpv mpv-mpris libfftw3-dev
  ffmpeg fonts-noto-cjk ca-certificates bubblewrap xdg-dbus-proxy util-linux
  libwayland-dev libwayland-bin wayland-protocols libgtk-layer-shell-dev
  sway grim wayland-utils weston passwd kwin-wayland
  python3 python3-gi gir1.2-gtk-3.0 openssl
  chromium nodejs
  librsvg2-bin xdg-user-dirs desktop-file-utils screen dpkg-dev appstream man-db libglib2.0-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm comes with some Node.js builds (NodeSource) and as its own Debian
# package with Debian's; ask for the package only where the command is absent.
if ! command -v npm >/dev/null 2>&1 && ! dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q 'install ok installed'; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
