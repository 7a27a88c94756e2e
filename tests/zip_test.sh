#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip of the build tree $2: made with cpack, its files checked
# (the texts with CR LF line ends, the manual as plain text), then unpacked
# and the stampdup.exe in it run under Wine on real files.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cpack unzip wine iconv file
rm -rf "$work"
mkdir -p "$work"

make_package ZIP "$build" "$work/cpack.log"
name=stampdup-$STAMPDUP_VERSION-win64
zip="$build/$name.zip"
check "the zip is made as $zip" [ -f "$zip" ]
unzip -Z1 "$zip" | sort | tee "$work/files"
check "the zip holds the program, the README, the licence and the manual" \
  cmp "$work/files" - <<LIST
$name/LICENSE.txt
$name/README.txt
$name/stampdup.exe
$name/stampdup.txt
LIST
unzip -q "$zip" -d "$work"
dir="$work/$name"

# Every line of the file $1 ends in CR LF, the last one included.
crlf() {
  [ -s "$1" ] && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] &&
    [ "$(grep -c '' "$1")" = "$(grep -c $'\r$' "$1")" ]
}
for text in LICENSE:LICENSE.txt README.md:README.txt; do
  check "${text#*:} has CR LF line ends" crlf "$dir/${text#*:}"
  check "${text#*:} is the project's ${text%:*}" \
    cmp "$dir/${text#*:}" <(sed 's/$/\r/' "$src/${text%:*}")
done
check "stampdup.txt has CR LF line ends" crlf "$dir/stampdup.txt"
check "stampdup.txt is plain text, without overstrikes" \
  not_grep -q $'\b' "$dir/stampdup.txt"
check "stampdup.txt is the manual" \
  grep -q $'^       stampdup SRC_FILE DST_FILE\r$' "$dir/stampdup.txt"
check "stampdup.exe is a 64-bit Windows console program" \
  grep -q '^PE32+ executable (console) x86-64' <<<"$(file -b "$dir/stampdup.exe")"

# Wine honours TZ; Japan's time has no daylight saving time.
export TZ=Asia/Tokyo
check_program "stampdup.exe from the zip, under Wine" "$dir" \
  wine "$dir/stampdup.exe"
