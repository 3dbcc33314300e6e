#!/usr/bin/env bash
# What `scripts/windows-toolchain --unpack` says of archives it cannot use: each is
# unpacked as far as needed and named for what is wrong with it, never ended in silence.
# usage: toolchain_archive_test.sh SOURCE_DIR
set -uo pipefail
toolchain="$1/scripts/windows-toolchain"
work=$(mktemp -d "${TMPDIR:-/tmp}/wrenhaven-toolchain-archive.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# case: the archive's folder, whether it is marked finished, what --unpack must say
check() {
  local name="$1" folder="$2" complete="$3" expected="$4"
  rm -rf "$work/src" "$work/cache"
  mkdir -p "$work/src/$folder/bin"
  echo "library" >"$work/src/$folder/bin/Qt6Core.dll"
  # A real toolchain lists far more than a pipe holds: the listing outlasts its reader.
  mkdir -p "$work/src/$folder/include/QtCore"
  (cd "$work/src/$folder/include/QtCore" && touch $(seq -f 'qheader_with_a_long_name_like_qt_has_%04g.h' 1 3000))
  [ "$complete" = yes ] && touch "$work/src/$folder/.complete"
  tar -C "$work/src" -cJf "$work/archive.tar.xz" "$folder"
  local said status
  said=$(WRENHAVEN_WINDOWS_CACHE="$work/cache" "$toolchain" --unpack "$work/archive.tar.xz" 2>&1)
  status=$?
  if [ "$status" -eq 0 ] || [[ "$said" != *"$expected"* ]]; then
    echo "FAIL: $name: exit $status, said: ${said:-nothing}" >&2
    failed=1
  else
    echo "PASS: $name"
  fi
}

check "a toolchain of another recipe" prefix-0123456789abcdef yes "but this checkout's recipe expects"
check "an unfinished toolchain" prefix-0123456789abcdef no "holds an unfinished toolchain"
check "not a toolchain" something-else yes "is not a packed Windows toolchain"

# The toolchain of another recipe is still unpacked, whole, where the cache keeps prefixes.
check "a toolchain of another recipe" prefix-0123456789abcdef yes "recipe expects" >/dev/null
if ! cmp -s "$work/src/prefix-0123456789abcdef/bin/Qt6Core.dll" "$work/cache/prefix-0123456789abcdef/bin/Qt6Core.dll"; then
  echo "FAIL: the archive's files are not in the cache" >&2
  failed=1
fi
exit $failed
