#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The MS-DOS zip of the build tree $2: made with cpack, its files checked
# (8.3 names at the top, the texts with CR LF line ends, the licence and the
# English manual ASCII, the Japanese manual code page 932, the manuals as
# plain text), its record of the build, and its STAMPDUP.COM the one the DOS
# tests run.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cpack unzip iconv dpkg-query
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
echo "dos zip: ok"
