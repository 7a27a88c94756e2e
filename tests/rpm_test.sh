#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The RPM of the build tree $2: made with cpack, its header, files,
# licence, requirements and changelog checked with rpm, rpmlint run on it
# with the project's settings alone (packaging/rpmlint.toml), then unpacked
# with rpm2cpio and cpio and the program in it run on real files; a program
# of another architecture (STAMPDUP_RPM_ARCH) through the emulator that
# STAMPDUP_TEST_EMULATOR names.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cpack rpmbuild rpm rpm2cpio cpio iconv rpmlint
arch=${STAMPDUP_RPM_ARCH:-$(uname -m)}
read -ra emulator <<<"${STAMPDUP_TEST_EMULATOR:-}"
export TZ=UTC
rm -rf "$work"
# rpm and rpmbuild keep a database under HOME (~/.rpmdb): the test's own.
export HOME=$work/home
mkdir -p "$HOME"
mkdir -p "$work/rpm"

make_package RPM "$build" "$work/cpack.log"
rpm="$build/stampdup-$STAMPDUP_VERSION-1.$arch.rpm"
check "the package is made as $rpm" [ -f "$rpm" ]

# The header as rpm -qip shows it: the summary is the Debian package's
# synopsis with a capital, the description the Debian one, the build dated
# SOURCE_DATE_EPOCH, the size that of the files, as checked below.
rpm -qip "$rpm" | tee "$work/header"
built=$(date -d "@$STAMPDUP_SOURCE_DATE_EPOCH" '+%a %b %e %H:%M:%S %Y')
check "rpm -qip shows the package's name, version, summary and description" \
  cmp <(grep -v '^Size        : ' "$work/header") - <<HEADER
Name        : stampdup
Version     : $STAMPDUP_VERSION
Release     : 1
Architecture: $arch
Install Date: (not installed)
Group       : Applications/File
License     : MIT
Signature   : (none)
Source RPM  : stampdup-$STAMPDUP_VERSION-1.src.rpm
Build Date  : $built
Build Host  : reproducible
Packager    : $STAMPDUP_MAINTAINER
Vendor      : stampdup developers
Summary     : ${STAMPDUP_SUMMARY^}
Description :
$STAMPDUP_DESCRIPTION
HEADER

rpm -qlp "$rpm" | tee "$work/files"
check "the package holds the program, both man pages, the licence and the documents" \
  cmp "$work/files" - <<'LIST'
/usr/bin/stampdup
/usr/share/doc/stampdup
/usr/share/doc/stampdup/changelog.gz
/usr/share/doc/stampdup/copyright
/usr/share/licenses/stampdup
/usr/share/licenses/stampdup/LICENSE
/usr/share/man/ja/man1/stampdup.1.gz
/usr/share/man/man1/stampdup.1.gz
LIST
check "the licence file is marked as such" \
  [ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/licenses/stampdup/LICENSE ]

rpm -qp --requires "$rpm" | tee "$work/requires"
check "the program requires the C library" \
  grep -q '^libc\.so\.6()(64bit)$' "$work/requires"
check "the package requires nothing but the C library, its loader and rpm's own features" \
  not_grep -v -e '^libc\.so\.6(' -e '^ld-linux-[a-z0-9_-]*\.so\.[0-9]*(' \
    -e '^rpmlib(' -e '^rtld(GNU_HASH)$' \
    "$work/requires"

rpm -qp --changelog "$rpm" | tee "$work/changelog"
version_pattern=${STAMPDUP_VERSION//./\\.}
check "the changelog has the entry of this release" \
  grep -Eq "^\\* .* [0-9]{4} .* - $version_pattern-1\$" "$work/changelog"

# No settings of the machine's or the user's are read.
mkdir -p "$work/no-settings"
XDG_CONFIG_HOME="$work/no-settings" XDG_CONFIG_DIRS="$work/no-settings" \
  rpmlint -c "$src/packaging/rpmlint.toml" "$rpm" | tee "$work/rpmlint"
check "rpmlint finds nothing" \
  grep -q ' 1 packages and 0 specfiles checked; 0 errors, 0 warnings, 0 badness;' \
    "$work/rpmlint"

(cd "$work/rpm" && rpm2cpio "$rpm" | cpio -idm --quiet)
size=$(find "$work/rpm" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
check "the size rpm -qip shows is that of the files, $size bytes" \
  grep -qx "Size        : $size" "$work/header"
check "the unpacked licence is the project's" \
  cmp "$work/rpm/usr/share/licenses/stampdup/LICENSE" "$src/LICENSE"
check_program "unpacked from the RPM" "$work" "${emulator[@]}" \
  "$work/rpm/usr/bin/stampdup"
