#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The MS-DOS zip of the build tree $2: made with cpack, its files checked
# (8.3 names at the top, the texts ASCII with CR LF line ends, the manual as
# plain text), and its STAMPDUP.COM the one the DOS tests run.
set -uo pipefail
src=$1 build=$2 work=$3
. "$src/tests/checks.sh"
need cpack unzip
rm -rf "$work"
mkdir -p "$work"

make_package ZIP "$build" "$work/cpack.log"
zip="$build/stampdup-$STAMPDUP_VERSION-dos.zip"
check "the zip is made as $zip" [ -f "$zip" ]
unzip -Z1 "$zip" | sort >"$work/files"
check "the zip holds the program, the manual and the licence, at its top" \
  cmp "$work/files" - <<LIST
LICENSE.TXT
STAMPDUP.COM
STAMPDUP.TXT
LIST
unzip -q "$zip" -d "$work/unpacked"
dir="$work/unpacked"

# Every line of the file $1 ends in CR LF, the last one included, and every
# byte is printable ASCII or a line end.
dos_text() {
  [ -s "$1" ] && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] &&
    [ "$(grep -c '' "$1")" = "$(grep -c $'\r$' "$1")" ] &&
    ! LC_ALL=C grep -q $'[^\r -~]' "$1"
}
for text in LICENSE.TXT STAMPDUP.TXT; do
  check "$text is ASCII with CR LF line ends" dos_text "$dir/$text"
done
check "LICENSE.TXT is the project's licence" \
  cmp "$dir/LICENSE.TXT" <(sed 's/$/\r/' "$src/LICENSE")
check "STAMPDUP.TXT is plain text, without overstrikes" \
  not_grep -q $'\b' "$dir/STAMPDUP.TXT"
check "STAMPDUP.TXT is the manual, with its section on MS-DOS" \
  grep -q $'^MS-DOS\r$' "$dir/STAMPDUP.TXT"
check "STAMPDUP.COM is the program of the build" \
  cmp "$dir/STAMPDUP.COM" "$build/STAMPDUP.COM"
echo "dos zip: ok"
