#!/bin/sh
# Runs a program with one shared library made unloadable, in a private mount namespace.
# usage: without_library.sh LIBRARY PROGRAM [ARGS...]
lib=$(readlink -f "$1"); shift
if ! unshare -m true 2>/dev/null; then
  echo "cannot make a private mount namespace here; skipping" >&2
  exit 77
fi
exec unshare -m sh -c 'mount --bind /dev/null "$0" && exec "$@"' "$lib" "$@"
