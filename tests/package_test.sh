#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package of the build tree $2, checked and then run: installed
# into a DESTDIR first; then the package is made with cpack, its fields and
# contents checked, lintian run on it, and it is installed with dpkg into a
# scratch root of its own, never onto the machine: there its files are
# listed, hardening-check runs on the program, the program runs on real
# files, man finds both pages and renders them without a warning (the
# Japanese one under a ja_JP.UTF-8 locale that the test makes), and after
# dpkg --purge nothing of the package is left. A package of another
# architecture (STAMPDUP_DEB_ARCH) is installed there too and its program
# run through the emulator that STAMPDUP_TEST_EMULATOR names.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cmake cpack dpkg dpkg-deb dpkg-query dpkg-shlibdeps lintian \
  hardening-check readelf file iconv man localedef
[ -f /usr/share/i18n/locales/ja_JP ] ||
  unable "the locale sources of ja_JP for localedef (Debian's locales)"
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
dpkg-deb --contents "$deb"
check "the maintainer field is set" \
  [ -n "$(dpkg-deb --field "$deb" Maintainer)" ]
depends=$(dpkg-deb --field "$deb" Depends)
check "Depends is the C library alone, as dpkg-shlibdeps found it: $depends" \
  grep -Eqx 'libc6 \(>= [0-9.]+\)' <<<"$depends"
# The scratch root has no C library, so dpkg is told to install without
# one; the machine's own, which the tests run the program on, is checked
# against Depends instead.
libc=$(dpkg-query -W -f '${Version}' "libc6:$arch")
check "the machine's libc6:$arch $libc satisfies $depends" \
  dpkg --compare-versions "$libc" ge "$(sed 's/.*>= \(.*\))/\1/' <<<"$depends")"
check "the package is for $arch" \
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ]
# lintian's temporary files go to the work folder: it leaves them behind.
check "lintian finds no error and no warning" \
  env TMPDIR="$work" lintian --fail-on error,warning "$deb"
# The C library's development files are the native ones, or a cross
# compiler's.
libc_dev=libc6-dev
[ "$arch" = "$(dpkg --print-architecture)" ] || libc_dev=libc6-dev-$arch-cross
buildinfo=$build/stampdup_${STAMPDUP_VERSION}_$arch.buildinfo
check_buildinfo "$buildinfo" "$deb" "$libc_dev"
check "lintian finds no error and no warning in the .buildinfo" \
  env TMPDIR="$work" lintian --fail-on error,warning "$buildinfo"

# A root of dpkg's own: its database, its log, and the architecture of the
# package. dpkg reads the machine's settings even with --root, so the
# --path-include undoes any path-exclude there (a container's that leaves
# out man pages).
root="$work/root-of-dpkg"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" \
  "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --log="$work/dpkg.log" --force-not-root)
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  "${dpkg_root[@]}" --add-architecture "$arch"
fi
"${dpkg_root[@]}" --force-depends --path-include='*' -i "$deb"
"${dpkg_root[@]}" -L stampdup | sort | tee "$work/installed"
# No lintian override, and no licence file besides copyright.
check "dpkg installs the program, both man pages and the documents alone" \
  cmp "$work/installed" - <<'LIST'
/usr
/usr/bin
/usr/bin/stampdup
/usr/share
/usr/share/doc
/usr/share/doc/stampdup
/usr/share/doc/stampdup/changelog.gz
/usr/share/doc/stampdup/copyright
/usr/share/man
/usr/share/man/ja
/usr/share/man/ja/man1
/usr/share/man/ja/man1/stampdup.1.gz
/usr/share/man/man1
/usr/share/man/man1/stampdup.1.gz
LIST
bin="$root/usr/bin/stampdup"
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
# RELRO, immediate binding) must pass. hardening-check disassembles with
# objdump, which must be the target's.
objdump=objdump
if [ "$arch" = arm64 ]; then
  objdump=aarch64-linux-gnu-objdump
  need "$objdump"
fi
objdump_dir="$work/objdump"
mkdir -p "$objdump_dir"
ln -sf "$(command -v "$objdump")" "$objdump_dir/objdump"
check "hardening-check passes (control-flow check left out)" \
  env PATH="$objdump_dir:$PATH" hardening-check --nocfprotection "$bin"
if [ "$arch" = arm64 ]; then
  # arm64's control-flow protection, -mbranch-protection=standard: every
  # function begins with a BTI landing pad or signs its return address
  # (PAC). PAC works as built; BTI is compiled in but not enforced, as the
  # kernel enforces it only in a program marked with the BTI property, and
  # the linker marks the program only when every object carries the mark:
  # in Debian 12 the start files (Scrt1.o, crti.o, crtn.o, crtbeginS.o,
  # crtendS.o) do not carry it. The mark is checked when there, the
  # instructions always.
  code=$("$objdump" -d "$bin")
  check "functions sign their return addresses (PAC)" grep -q paciasp <<<"$code"
  check "functions have BTI landing pads" grep -Eq 'bti[[:space:]]+c' <<<"$code"
  property=$(readelf -n "$bin" | sed -n 's/.*AArch64 feature: //p')
  echo "BTI/PAC property of the program: ${property:-none}"
  check "the program is marked for BTI and PAC, if marked at all" \
    [ -z "$property" -o "$property" = "BTI, PAC" ]
fi
check_program "installed with dpkg" "$work" "${emulator[@]}" "$bin"

# The pages as man finds them: the English one in the folder -M names, the
# Japanese one as a Japanese user's man does, through MANPATH and the
# locale (-M leaves out the folders of the locale's language). The locale
# is made here, in the test's folder, for LOCPATH.
locales="$work/locales"
mkdir -p "$locales"
check "localedef makes the ja_JP.UTF-8 locale" \
  localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8"
export LOCPATH=$locales
man=$root/usr/share/man
check "man -M finds the English page" \
  [ "$(LC_ALL=C.UTF-8 man -M "$man" -w stampdup)" = "$man/man1/stampdup.1.gz" ]
check "man finds the Japanese page under ja_JP.UTF-8" \
  [ "$(LC_ALL=ja_JP.UTF-8 MANPATH=$man man -w stampdup)" = \
    "$man/ja/man1/stampdup.1.gz" ]
for locale in C.UTF-8:NAME ja_JP.UTF-8:名前; do
  for width in 60 80 120; do
    what="the page of ${locale%:*} at MANWIDTH $width"
    warnings=$(LC_ALL=${locale%:*} MANPATH=$man MANWIDTH=$width \
      man --warnings stampdup 2>&1 >"$work/page")
    check "$what renders without a warning: $warnings" [ -z "$warnings" ]
    check "$what is the page of that language" \
      grep -qx "${locale#*:}" "$work/page"
  done
done

"${dpkg_root[@]}" --purge stampdup
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort)
check "dpkg --purge leaves nothing of the package: $left" \
  [ "$left" = $'.\n./var\n./var/lib' ]
check "dpkg no longer lists the package" \
  not_grep stampdup "$root/var/lib/dpkg/status"
echo "package installed in a scratch root, run and removed: ok"
