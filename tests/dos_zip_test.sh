#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The MS-DOS zip of the build tree $2: made with cpack, its files checked
# (8.3 names at the top, the texts with CR LF line ends, the licence and the
# English manual ASCII, the Japanese manual code page 932, the manuals as
# plain text), its record of the build, and its STAMPDUP.COM the one the DOS
# tests run; and the FreeDOS package, STAMPDUP.ZIP, which the build makes.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cpack unzip iconv dpkg-query git
rm -rf "$work"
mkdir -p "$work"

make_package ZIP "$build" "$work/cpack.log"
zip="$build/stampdup-$STAMPDUP_VERSION-dos.zip"
check "the zip is made as $zip" [ -f "$zip" ]
check_buildinfo "$build/stampdup-$STAMPDUP_VERSION-dos-build.txt" "$zip" \
  g++-i686-linux-gnu
unzip -Z1 "$zip" | sort >"$work/files"
check "the zip holds the program, the licence and the manuals, at its top" \
  cmp "$work/files" - <<LIST
LICENSE.TXT
STAMPDUP.COM
STAMPDUP.TXT
STAMPJA.TXT
LIST
unzip -q "$zip" -d "$work/unpacked"
dir="$work/unpacked"

# Every byte of the file $1 is printable ASCII or a line end.
ascii() {
  ! LC_ALL=C grep -q $'[^\r -~]' "$1"
}
check "LICENSE.TXT is the project's licence, with CR LF line ends" \
  cmp "$dir/LICENSE.TXT" <(sed 's/$/\r/' "$src/LICENSE")
check "STAMPDUP.TXT is ASCII" ascii "$dir/STAMPDUP.TXT"
check "STAMPJA.TXT is code page 932" \
  iconv -f CP932 -t UTF-8 -o "$work/STAMPJA.utf8" "$dir/STAMPJA.TXT"
for text in STAMPDUP.TXT:NAME STAMPJA.TXT:名前; do
  manual=$dir/${text%:*}
  [ "${text%:*}" = STAMPDUP.TXT ] || manual=$work/STAMPJA.utf8
  check "${text%:*} has CR LF line ends" crlf "$manual"
  check "${text%:*} is plain text, without overstrikes" \
    not_grep -q $'\b' "$manual"
  check "${text%:*} is the manual, its heading ${text#*:}" \
    grep -q $'^'"${text#*:}"$'\r$' "$manual"
  check "${text%:*} has the section on MS-DOS" \
    grep -q $'^MS-DOS\r$' "$manual"
done
check "STAMPDUP.COM is the program of the build" \
  cmp "$dir/STAMPDUP.COM" "$build/STAMPDUP.COM"

# The FreeDOS package, which the build makes: its layout, its LSM, and the
# same program, manuals and licence as the zip.
freedos=$build/STAMPDUP.ZIP
check "the FreeDOS package is made as $freedos" [ -f "$freedos" ]
unzip -Z1 "$freedos" | sort >"$work/freedos-files"
check "the FreeDOS package holds the LSM, the program, its documents and sources" \
  cmp "$work/freedos-files" - <<LIST
APPINFO/STAMPDUP.LSM
BIN/STAMPDUP.COM
DOC/STAMPDUP/LICENSE.TXT
DOC/STAMPDUP/STAMPDUP.TXT
DOC/STAMPDUP/STAMPJA.TXT
SOURCE/STAMPDUP/SOURCES.ZIP
LIST
fd=$work/freedos
unzip -q "$freedos" -d "$fd"
for text in LICENSE.TXT STAMPDUP.TXT STAMPJA.TXT; do
  check "DOC/STAMPDUP/$text is the zip's $text" \
    cmp "$fd/DOC/STAMPDUP/$text" "$dir/$text"
done
check "BIN/STAMPDUP.COM is the program the DOS tests run" \
  cmp "$fd/BIN/STAMPDUP.COM" "$build/STAMPDUP.COM"
lsm=$fd/APPINFO/STAMPDUP.LSM
check "the LSM has CR LF line ends" crlf "$lsm"
check "the LSM is ASCII" ascii "$lsm"
sed 's/\r$//' "$lsm" >"$work/lsm"
check "the LSM begins with Begin3 and ends with End" \
  eval '[ "$(head -n 1 "$work/lsm")" = Begin3 ] && [ "$(tail -n 1 "$work/lsm")" = End ]'
maintainer=$(sed -n 's/^STAMPDUP_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
for field in "Title:          stampdup" "Version:        $STAMPDUP_VERSION" \
  "Author:         $maintainer" "Maintained-by:  $maintainer" \
  "Copying-policy: MIT" "Primary-site:   none yet (the project has no download site)"; do
  check "the LSM says $field" grep -qxF "$field" "$work/lsm"
done
for field in Entered-date Description Keywords Platforms; do
  check "the LSM has the field $field" grep -q "^$field: *[^ ]" "$work/lsm"
done
check "the sources are those of the commit, as git archive gives them" \
  eval 'unzip -Z1 "$fd/SOURCE/STAMPDUP/SOURCES.ZIP" | grep -v "/\$" | sed "s|^stampdup-$STAMPDUP_VERSION/||" | sort | cmp - <(git -C "$src" ls-tree -r --name-only HEAD | sort)'
echo "dos zip: ok"
