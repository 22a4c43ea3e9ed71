#!/usr/bin/env bash
# Installs Vantrel桌面 for the current user:
#   - builds what is missing (the same build as scripts/run.sh),
#   - lays the program, the uninstaller, ui/, the bundled themes and the icons
#     into the install folder ($XDG_DATA_HOME/Korvessalo; never a folder on
#     PATH, where a "screen" would shadow GNU screen),
#   - writes the menu entries, a desktop entry on the desktop folder and the
#     install record the uninstaller reads.
# Installing again keeps the user's config.ini and themes: only the program,
# the interface and the icons are replaced; a bundled theme is added only
# when no theme of that folder name is there.
#
#   bash scripts/install.sh [--build-dir DIR] [--no-build] [--prefix FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
do_build=1
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
dest=$data_home/Korvessalo
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --prefix) dest=$2; shift 2 ;;
    *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
case $dest in /*) ;; *) dest=$PWD/$dest ;; esac

if [ "$do_build" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    bash scripts/install-deps.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build"
fi
[ -x "$build/screen" ] && [ -x "$build/VantrelDesktopUninstall" ] || {
  echo "install.sh: $build holds no built program (run without --no-build)" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null

mkdir -p "$dest" "$dest/wallpapers"
# Programs are replaced by a rename, so a running copy keeps its old file
# and the next start takes the new one.
for program in screen VantrelDesktopUninstall; do
  install -m 0755 "$stage/$program" "$dest/.$program.new"
  mv -f "$dest/.$program.new" "$dest/$program"
done
for folder in ui icons web-extensions; do
  rm -rf "$dest/.$folder.new" "$dest/.$folder.old"
  cp -R "$stage/$folder" "$dest/.$folder.new"
  [ -e "$dest/$folder" ] && mv "$dest/$folder" "$dest/.$folder.old"
  mv "$dest/.$folder.new" "$dest/$folder"
  rm -rf "$dest/.$folder.old"
done
for theme in "$stage"/wallpapers/*/; do
  name=$(basename "$theme")
  [ -e "$dest/wallpapers/$name" ] || cp -R "$theme" "$dest/wallpapers/$name"
done

# Desktop-entry Exec quoting: inside double quotes, " ` $ and \ take a backslash.
quote() { printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g')"; }
icon=$dest/icons/hicolor/256x256/apps/vantrel-desktop.png
[ -f "$icon" ] || icon=$dest/icons/hicolor/scalable/apps/vantrel-desktop.svg
entry() {  # name exec comment
  cat <<ENTRY
[Desktop Entry]
Type=Application
Version=1.0
Name=$1
Comment=$3
Exec=$2
Icon=$icon
Terminal=false
Categories=Utility;DesktopSettings;
ENTRY
}

apps=$data_home/applications
mkdir -p "$apps"
entry "Vantrel桌面" "$(quote "$dest/screen")" "把网页设为动态桌面壁纸" > "$apps/Vantrel桌面.desktop"
entry "卸载 Vantrel桌面" "$(quote "$dest/VantrelDesktopUninstall")" "删除 Vantrel桌面 及其数据" \
  | sed -e 's/^Categories=.*/Categories=Utility;/' > "$apps/Vantrel桌面-卸载.desktop"

desktop=$(xdg-user-dir DESKTOP 2>/dev/null || true)
[ -n "$desktop" ] && [ "$desktop" != "$HOME" ] || desktop=$HOME/Desktop
mkdir -p "$desktop"
entry "Vantrel桌面" "$(quote "$dest/screen")" "把网页设为动态桌面壁纸" > "$desktop/Vantrel桌面.desktop"
# File managers start a desktop entry on the desktop only when it is
# executable (and, for GNOME's, marked trusted).
chmod 0755 "$desktop/Vantrel桌面.desktop"
command -v gio >/dev/null && gio set "$desktop/Vantrel桌面.desktop" metadata::trusted true 2>/dev/null || true

mkdir -p "$config_home"
printf '[Korvessalo]\nInstallLocation=%s\n' "$dest" > "$config_home/Korvessalo-install.ini.new"
mv -f "$config_home/Korvessalo-install.ini.new" "$config_home/Korvessalo-install.ini"

command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps" 2>/dev/null || true
echo "Installed in $dest"
echo "Start it from the menu (Vantrel桌面) or with: $dest/screen"
echo "Remove it with: $dest/VantrelDesktopUninstall"
