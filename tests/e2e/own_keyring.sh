#!/bin/sh
# Runs a program with a Secret Service of its own: a private session bus, a keyring
# daemon unlocked with a throwaway password and a fresh HOME, so that a test may lock or
# stop it without touching the keyring other tests use. The bus is started without
# DISPLAY, so no unlock prompt can appear on the screen: a locked keyring stays locked
# (as when a person dismisses the prompt). The program itself keeps the display.
# usage: own_keyring.sh PROGRAM [ARGS...]
home=$(mktemp -d "${TMPDIR:-/tmp}/wrenhaven-keyring.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
status=0
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS dbus-run-session -- sh -c '
  echo -n wrenhaven | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  DISPLAY=$0 exec "$@"' "${DISPLAY:-}" "$@" || status=$?
exit $status
