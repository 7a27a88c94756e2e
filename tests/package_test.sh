#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package of the build tree $2, checked and then run: installed
# into a DESTDIR first; then the package is made with cpack, its fields and
# contents checked, lintian and hardening-check run on it, and the program
# unpacked from it with dpkg-deb is run on real files. As root on a machine
# that does not have stampdup installed, the package is also installed with
# dpkg, run from PATH and removed again, even when the run is interrupted.
# A package of another architecture (STAMPDUP_DEB_ARCH) is run through the
# emulator that STAMPDUP_TEST_EMULATOR names, and not installed.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cmake cpack dpkg dpkg-deb dpkg-shlibdeps lintian hardening-check \
  readelf file iconv man
arch=${STAMPDUP_DEB_ARCH:-$(dpkg --print-architecture)}
read -ra emulator <<<"${STAMPDUP_TEST_EMULATOR:-}"
export TZ=UTC
rm -rf "$work"
mkdir -p "$work"

DESTDIR="$work/root" cmake --install "$build" --prefix /usr/local >/dev/null
check_program "installed into DESTDIR" "$work" "${emulator[@]}" \
  "$work/root/usr/local/bin/stampdup"
check "DESTDIR: the man page is installed as it stands" \
  cmp <(zcat "$work/root/usr/local/share/man/man1/stampdup.1.gz") \
    "$src/frontend/stampdup.1"

make_package DEB "$build" "$work/cpack.log"
deb="$build/stampdup_${STAMPDUP_VERSION}_$arch.deb"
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
check "the package is for $arch" \
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ]
check "lintian finds no error and no warning" \
  lintian --fail-on error,warning "$deb"

dpkg-deb -x "$deb" "$work/deb"
bin="$work/deb/usr/bin/stampdup"
file "$bin"
check "the program is a dynamically linked position-independent executable" \
  grep -q 'pie executable.*dynamically linked' <<<"$(file -b "$bin")"
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
# On arm64 the stack protector's guard, __stack_chk_guard, is the loader's,
# which the C library's package holds too.
check "the program needs the C library alone (and its loader), not $needed" \
  grep -Eqx 'libc\.so\.6( ld-linux-[a-z0-9_-]+\.so\.[0-9]+)?' <<<"$(echo $needed)"
# The program is built with -fcf-protection, but the linker keeps the
# IBT/SHSTK property note only when every object carries it, and Debian 12's
# C start files (crt1.o, crti.o) carry none: the control-flow check cannot
# pass, so it is left out. The other checks (PIE, stack protector, fortify,
# RELRO, immediate binding) must pass.
check "hardening-check passes (control-flow check left out)" \
  hardening-check --nocfprotection "$bin"
if [ "$arch" = arm64 ]; then
  # arm64's control-flow protection, -mbranch-protection=standard: every
  # function begins with a BTI landing pad or signs its return address
  # (PAC). As with CET on amd64, the linker marks the program with the
  # BTI/PAC property only when every object carries it, and Debian 12's
  # start files (Scrt1.o, crti.o, crtn.o, crtbeginS.o, crtendS.o) carry
  # none: the mark is checked when there, the instructions always.
  objdump=$(command -v aarch64-linux-gnu-objdump || echo objdump)
  need "$objdump"
  code=$("$objdump" -d "$bin")
  check "functions sign their return addresses (PAC)" grep -q paciasp <<<"$code"
  check "functions have BTI landing pads" grep -Eq 'bti[[:space:]]+c' <<<"$code"
  property=$(readelf -n "$bin" | sed -n 's/.*AArch64 feature: //p')
  echo "BTI/PAC property of the program: ${property:-none}"
  check "the program is marked for BTI and PAC, if marked at all" \
    [ -z "$property" -o "$property" = "BTI, PAC" ]
fi
check_program "unpacked from the package" "$work" "${emulator[@]}" "$bin"

if [ "$(id -u)" -ne 0 ] || dpkg-query -W stampdup >/dev/null 2>&1 ||
    [ "$arch" != "$(dpkg --print-architecture)" ]; then
  echo "not installing the package here (not root, stampdup installed, or another architecture)"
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
