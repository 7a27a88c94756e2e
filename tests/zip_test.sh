#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip of the build tree $2: made with cpack, its files checked
# (the texts with CR LF line ends, the README for Windows, the manuals as
# plain text, the Japanese one in code page 932), then unpacked and the
# stampdup.exe in it run under Wine on real files.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cpack unzip wine iconv file dpkg-query
rm -rf "$work"
mkdir -p "$work"

make_package ZIP "$build" "$work/cpack.log"
name=stampdup-$STAMPDUP_VERSION-win64
zip="$build/$name.zip"
check "the zip is made as $zip" [ -f "$zip" ]
check_buildinfo "$build/stampdup-$STAMPDUP_VERSION-win64-build.txt" "$zip" \
  mingw-w64-x86-64-dev
unzip -Z1 "$zip" | sort | tee "$work/files"
check "the zip holds the program, the README, the licence and the manuals" \
  cmp "$work/files" - <<LIST
$name/LICENSE.txt
$name/README.txt
$name/stampdup-ja.txt
$name/stampdup.exe
$name/stampdup.txt
LIST
unzip -q "$zip" -d "$work"
dir="$work/$name"

for text in LICENSE:LICENSE.txt packaging/windows-readme.txt:README.txt; do
  check "${text#*:} has CR LF line ends" crlf "$dir/${text#*:}"
  check "${text#*:} is the project's ${text%:*}" \
    cmp "$dir/${text#*:}" <(sed 's/$/\r/' "$src/${text%:*}")
done
check "stampdup-ja.txt is code page 932" \
  iconv -f CP932 -t UTF-8 -o "$work/stampdup-ja.utf8" "$dir/stampdup-ja.txt"
for text in stampdup.txt:NAME stampdup-ja.txt:名前; do
  manual=$dir/${text%:*}
  [ "${text%:*}" = stampdup.txt ] || manual=$work/stampdup-ja.utf8
  check "${text%:*} has CR LF line ends" crlf "$manual"
  check "${text%:*} is plain text, without overstrikes" \
    not_grep -q $'\b' "$manual"
  check "${text%:*} is the manual, its heading ${text#*:}" \
    grep -q $'^'"${text#*:}"$'\r$' "$manual"
  check "${text%:*} names the form SRC_FILE DST_FILE" \
    grep -q $'^       stampdup SRC_FILE DST_FILE\r$' "$manual"
done
check "stampdup.exe is a 64-bit Windows console program" \
  grep -q '^PE32+ executable (console) x86-64' <<<"$(file -b "$dir/stampdup.exe")"

# Wine honours TZ; Japan's time has no daylight saving time.
export TZ=Asia/Tokyo
check_program "stampdup.exe from the zip, under Wine" "$dir" \
  wine "$dir/stampdup.exe"
