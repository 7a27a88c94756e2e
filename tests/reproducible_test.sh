#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of the sources $1 give the same artifacts, byte for byte. Each
# build is made from its own copy of the sources (a clone of the checkout
# with its uncommitted changes, or a plain copy outside git) in its own
# temporary folder, one after the other, in different time zones, languages
# and umasks. The arguments after $3 say what to build, each as
# "preset[+cpack]:artifact,artifact...": the preset configured and built
# without tests, cpack run in its build folder when asked, and the
# artifacts, relative to that folder, compared. Where they differ,
# diffoscope says how. A program among the artifacts is shipped stripped:
# it must carry no symbol table and no debugging information.
set -uo pipefail
src=$1 work=$3
shift 3
. "$src/tests/checks.sh"
need cmake cpack cmp sha256sum file objdump
rm -rf "$work"
mkdir -p "$work"
tmp=()
trap 'rm -rf "${tmp[@]}"' EXIT

# A copy of the sources in the new folder $1: in a git checkout, a clone
# of its commit whose files are then those of the working tree as they
# stand, staged or not (the tracked files that are there and the untracked
# ones not ignored), so that the history dates the build as it would the
# checkout's.
copy_sources() {
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    git clone -q --no-hardlinks "$src" "$1"
    git -C "$1" ls-files -z | (cd "$1" && xargs -0r rm -f)
    git -C "$src" ls-files -z -c -o --exclude-standard |
      while IFS= read -rd '' file; do
        if [ -e "$src/$file" ] || [ -L "$src/$file" ]; then
          printf '%s\0' "$file"
        fi
      done | tar -C "$src" --null -T - -cf - | tar -C "$1" -xf -
  else
    mkdir "$1"
    tar -C "$src" --exclude=./build -cf - . | tar -C "$1" -xf -
  fi
}

# Builds everything asked for in the copy $1.
build() {
  local what preset
  for what in "${builds[@]}"; do
    preset=${what%%:*}
    (cd "$1" &&
      cmake --preset "${preset%+cpack}" -DSTAMPDUP_TESTS=OFF \
        -DSTAMPDUP_PACKAGE_TESTS=OFF &&
      cmake --build --preset "${preset%+cpack}") >>"$1.log" 2>&1 ||
      { cat "$1.log"; echo "FAILED: building $preset in $1"; exit 1; }
    if [ "$preset" != "${preset%+cpack}" ]; then
      (cd "$1/build/${preset%+cpack}" && umask 022 && cpack) >>"$1.log" 2>&1 ||
        { cat "$1.log"; echo "FAILED: cpack in $1"; exit 1; }
    fi
  done
}

builds=("$@")
first=$(mktemp -d) second=$(mktemp -d)
tmp+=("$first" "$second")
# The two builds a few seconds apart, in zones 26 hours apart (so that
# their local dates differ), in other languages, and under other umasks:
# cpack runs under 022 in both, as it must, but the sources and the build
# folders of the second are group-writable.
(umask 022 && unset LC_ALL && export TZ=Etc/GMT+12 LANG=C.UTF-8 &&
  build_in="$first/sources" &&
  copy_sources "$build_in" && build "$build_in") || exit 1
sleep 2
(umask 002 && unset LC_ALL && export TZ=Pacific/Kiritimati LANG=C &&
  build_in="$second/copy-of-the-sources" &&
  copy_sources "$build_in" && build "$build_in") || exit 1

status=0
for what in "${builds[@]}"; do
  preset=${what%%:*}
  preset=${preset%+cpack}
  IFS=, read -ra artifacts <<<"${what#*:}"
  for artifact in "${artifacts[@]}"; do
    one="$first/sources/build/$preset/$artifact"
    two="$second/copy-of-the-sources/build/$preset/$artifact"
    sha256sum "$one" "$two"
    if grep -Eq '^(ELF|PE32)' <<<"$(file -b "$one")" &&
        { ! grep -qx 'no symbols' <<<"$(objdump -t "$one")" ||
          grep -q ' \.debug' <<<"$(objdump -h "$one")"; }; then
      echo "FAILED: $preset/$artifact is not stripped"
      status=1
    fi
    if ! cmp "$one" "$two"; then
      echo "FAILED: $preset/$artifact differs between the two builds"
      if command -v diffoscope >/dev/null; then
        diffoscope "$one" "$two" || true
      else
        echo "(diffoscope would show how)"
      fi
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "the two builds give the same artifacts: ok"
exit $status
