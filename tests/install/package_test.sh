#!/usr/bin/env bash
# Packs what is built into a .deb, checks what it declares and carries, unpacks it into
# a throwaway root, and starts the installed demo server and program from there: the
# program must reach its sign-in screen. The root is removed afterwards.
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
app_id=org.wrenhaven.Wrenhaven

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-query readelf desktop-file-validate appstreamcli xwininfo import convert identify; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenhaven-package.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Only what the build already made goes in; cpack builds nothing.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/pack/*.deb)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

# What it needs at run time. Each QML module the program imports must come from a
# package it depends on: the linker never sees them.
depends=" $(dpkg-deb -f "$deb" Depends | tr -d ' ' | tr ',' ' ' | sed 's/([^)]*)//g') "
echo "depends:$depends"
needs() { [[ "$depends" == *" $1 "* ]] || fail "the package does not depend on $1"; }
for package in libsqlcipher0 libsecret-1-0 libqt6sql6-sqlite; do needs "$package"; done
# One look-up in dpkg's database for every file below: each one is slow.
qml_root=$(qtpaths6 --query QT_INSTALL_QML 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/qml)
wanted=()
for module in $(grep -rhoE '^import Qt[A-Za-z.]+' "$source/src" --include='*.qml' | awk '{print $2}' | sort -u); do
  wanted+=("$qml_root/${module//.//}/qmldir")
done
# Every library the two programs link directly; a merged /usr may hide its path from dpkg.
for binary in "$build/src/wrenhaven" "$build/server/wrenhaven-demo-server"; do
  loaded=$(ldd "$binary")
  for library in $(readelf -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    path=$(awk -v l="$library" '$1 == l {print $3}' <<<"$loaded")
    [ -n "$path" ] || fail "$(basename "$binary") links $library, which is not found"
    real=$(readlink -f "$path")
    wanted+=("$path|$real|${real#/usr}")
  done
done
owners=$(dpkg-query -S $(printf '%s\n' "${wanted[@]}" | tr '|' '\n' | sort -u) 2>/dev/null || true)
for entry in "${wanted[@]}"; do
  owner=""
  IFS='|' read -ra paths <<<"$entry"
  for path in "${paths[@]}"; do
    owner=$(awk -v p="$path" -F': ' '$2 == p {split($1, o, ":"); print o[1]; exit}' <<<"$owners")
    [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || fail "no package holds ${paths[0]}"
  needs "$owner"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in bin/wrenhaven bin/wrenhaven-demo-server share/applications/$app_id.desktop \
            share/metainfo/$app_id.metainfo.xml share/icons/hicolor/scalable/apps/$app_id.svg; do
  [ -f "$root/usr/$file" ] || fail "the package lacks /usr/$file"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x${size}" ] || fail "no ${size}x${size} icon at $icon"
done
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$app_id.desktop")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "the desktop file starts '$exec_line', which the package does not hold"

# The installed programs, in a home of their own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

set +e
"$root/usr/bin/wrenhaven" --server http://192.168.1.20 2>"$work/refused.txt"
refused=$?
set -e
[ "$refused" -eq 2 ] && grep -q 'allowed only for this computer' "$work/refused.txt" ||
  fail "a LAN http --server ended with $refused: $(cat "$work/refused.txt")"

"$root/usr/bin/wrenhaven-demo-server" --port 0 --data "$work/garage.sqlite" >"$work/server.log" 2>&1 &
pids+=($!)
url=""
for _ in $(seq 100); do
  url=$(grep -oE 'listening on http://[^ ]+' "$work/server.log" | head -1 | cut -d' ' -f3 || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/server.log"; fail "the installed demo server did not start"; }

"$root/usr/bin/wrenhaven" --server "$url" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
window=""
for _ in $(seq 200); do
  kill -0 "$app" 2>/dev/null || { cat "$work/app.log"; fail "the installed program ended before its window showed"; }
  # A window that goes while the tree is read (one of the program's own, made and
  # dropped as it starts) fails the whole query: then it is asked again.
  tree=$(xwininfo -root -tree 2>/dev/null) || tree=""
  window=$(awk '/"Wrenhaven": \("wrenhaven"/ {print $1; exit}' <<<"$tree")
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { cat "$work/app.log"; fail "no Wrenhaven window within 20 s"; }
# Let the first frames draw before the picture.
sleep 2
shot="$build/tests/install/installed-sign-in.png"
import -window "$window" "$shot"
kill -0 "$app" 2>/dev/null || { cat "$work/app.log"; fail "the installed program ended after showing its window"; }
if grep -q 'start-up failed' "$work/app.log"; then cat "$work/app.log"; fail "the installed program showed its failure screen"; fi
# The failure screen is brand blue from edge to edge; the sign-in screen is mostly light.
brand=$(convert "$shot" -fill black +opaque '#0E3D5C' -fill white -opaque '#0E3D5C' -format '%[fx:mean]' info:)
awk -v b="$brand" 'BEGIN { exit !(b < 0.5) }' || fail "the window is ${brand} brand blue: not the sign-in screen"
echo "the installed program shows its sign-in screen ($shot)"
