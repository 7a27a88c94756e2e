#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package of the build tree $2, checked and then run: installed
# into a DESTDIR first; then the package is made with cpack, its fields and
# contents checked, lintian and hardening-check run on it, and the program
# unpacked from it with dpkg-deb is run on real files. As root on a machine
# that does not have stampdup installed, the package is also installed with
# dpkg, run from PATH and removed again, even when the run is interrupted.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cmake cpack dpkg dpkg-deb dpkg-shlibdeps lintian hardening-check \
  readelf file iconv man
export TZ=UTC
rm -rf "$work"
mkdir -p "$work"

DESTDIR="$work/root" cmake --install "$build" --prefix /usr/local >/dev/null
check_program "installed into DESTDIR" "$work" "$work/root/usr/local/bin/stampdup"
check "DESTDIR: the man page is installed as it stands" \
  cmp <(zcat "$work/root/usr/local/share/man/man1/stampdup.1.gz") \
    "$src/frontend/stampdup.1"

make_package DEB "$build" "$work/cpack.log"
deb="$build/stampdup_1.11_$(dpkg --print-architecture).deb"
check "the package is made as $deb" [ -f "$deb" ]
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb" | tee "$work/contents"
for path in ./usr/bin/stampdup ./usr/share/man/man1/stampdup.1.gz \
    ./usr/share/man/ja/man1/stampdup.1.gz \
    ./usr/share/doc/stampdup/copyright ./usr/share/doc/stampdup/changelog.gz; do
  check "the package holds $path" grep -q " $path\$" "$work/contents"
done
check "the package holds no lintian override" \
  not_grep lintian "$work/contents"
check "the package holds no licence file besides copyright" \
  not_grep -i license "$work/contents"
check "the maintainer field is set" \
  [ -n "$(dpkg-deb --field "$deb" Maintainer)" ]
depends=$(dpkg-deb --field "$deb" Depends)
check "Depends is the C library alone, as dpkg-shlibdeps found it: $depends" \
  grep -Eqx 'libc6 \(>= [0-9.]+\)' <<<"$depends"
check "lintian finds no error and no warning" \
  lintian --fail-on error,warning "$deb"

dpkg-deb -x "$deb" "$work/deb"
bin="$work/deb/usr/bin/stampdup"
file "$bin"
check "the program is a dynamically linked position-independent executable" \
  grep -q 'pie executable.*dynamically linked' <<<"$(file -b "$bin")"
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
check "the program needs the C library alone, not $needed" \
  [ "$needed" = libc.so.6 ]
# The program is built with -fcf-protection, but the linker keeps the
# IBT/SHSTK property note only when every object carries it, and Debian 12's
# C start files (crt1.o, crti.o) carry none: the control-flow check cannot
# pass, so it is left out. The other checks (PIE, stack protector, fortify,
# RELRO, immediate binding) must pass.
check "hardening-check passes (control-flow check left out)" \
  hardening-check --nocfprotection "$bin"
check_program "unpacked from the package" "$work" "$bin"

if [ "$(id -u)" -ne 0 ] || dpkg-query -W stampdup >/dev/null 2>&1; then
  echo "not installing the package here (not root, or stampdup is installed)"
  exit 0
fi
# Removed again however the run ends; a signal ends it through the EXIT trap.
trap 'dpkg -r stampdup >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
dpkg -i "$deb"
check "the installed program is found in PATH" \
  [ "$(command -v stampdup)" = /usr/bin/stampdup ]
check_program "installed with dpkg" "$work" stampdup
check "man finds the installed page" \
  grep -q '/usr/share/man/man1/stampdup.1.gz' <<<"$(man -w stampdup)"
dpkg -r stampdup
trap - EXIT INT TERM
check "dpkg -r removes the program" [ ! -e /usr/bin/stampdup ]
check "dpkg -r removes the man page" \
  [ ! -e /usr/share/man/man1/stampdup.1.gz ]
check "dpkg no longer lists the package as installed" \
  not_grep '^install ok installed' \
    <<<"$(dpkg-query -W -f '${Status}' stampdup 2>/dev/null)"
echo "package installed, run from PATH and removed: ok"
