#!/usr/bin/env bash
# Installs the program into a DESTDIR and runs it there, then builds the
# Debian package as the release build does, checks it, and, as root on a
# machine that does not have stampdup installed, installs it with dpkg, runs
# it from PATH and removes it again.
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
mkdir -p "$work"

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSTAMPDUP_STATIC=ON >/dev/null
cmake --build "$work/build" >/dev/null

# Runs the program $1 on real files: the usage text, then one copy.
check_program() {
  [ "$("$1" | iconv -f CP932 -t UTF-8 | head -n 1)" = "stampdup  v1.11" ]
  touch -d '2021-07-01 12:34:57' "$work/src"
  rm -f "$work/dst"
  TZ=UTC "$1" "$work/src" "$work/dst"
  [ "$(TZ=UTC stat -c %y "$work/dst")" = "2021-07-01 12:34:56.000000000 +0000" ]
}

DESTDIR="$work/root" cmake --install "$work/build" --prefix /usr/local >/dev/null
check_program "$work/root/usr/local/bin/stampdup"
[ -f "$work/root/usr/local/share/man/man1/stampdup.1.gz" ]
zcat "$work/root/usr/local/share/man/man1/stampdup.1.gz" | cmp - "$src/frontend/stampdup.1"
echo "installed into DESTDIR: ok"

(cd "$work/build" && cpack -G DEB >/dev/null)
deb="$work/build/stampdup_1.11_$(dpkg --print-architecture).deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb" | tee "$work/contents"
for path in ./usr/bin/stampdup ./usr/share/man/man1/stampdup.1.gz \
    ./usr/share/man/ja/man1/stampdup.1.gz \
    ./usr/share/doc/stampdup/copyright ./usr/share/doc/stampdup/changelog.gz; do
  grep -q " $path\$" "$work/contents" || { echo "missing $path"; exit 1; }
done
[ "$(dpkg-deb --field "$deb" Maintainer)" != "" ]
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb"
  echo "lintian: clean"
fi

if [ "$(id -u)" -ne 0 ] || dpkg-query -W stampdup >/dev/null 2>&1; then
  echo "not installing the package here (not root, or stampdup is installed)"
  exit 0
fi
dpkg -i "$deb"
trap 'dpkg -r stampdup >/dev/null 2>&1 || true' EXIT
[ "$(command -v stampdup)" = /usr/bin/stampdup ]
check_program stampdup
man -w stampdup | grep -q '/usr/share/man/man1/stampdup.1.gz'
dpkg -r stampdup
trap - EXIT
[ ! -e /usr/bin/stampdup ] && [ ! -e /usr/share/man/man1/stampdup.1.gz ]
! dpkg-query -W -f '${Status}' stampdup 2>/dev/null | grep -q '^install ok installed'
echo "package installed, run from PATH and removed: ok"
