#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man pages render without a warning, fit 60 columns, and the English
# page's synopsis names the usage text's two forms. The Japanese page is checked with mandoc,
# and with man -l in a UTF-8 locale, as the README shows it (the installed
# page under ja_JP.UTF-8 is tests/package_test.sh's). Where the version is typed
# by hand (the pages, NEWS, the README's package names), it is the build's,
# and the pages are dated as NEWS dates the release; the README's test
# command is the one CI runs.
set -uo pipefail
page=$1 ja_page=$2 version=$3 src=$4
. "$(dirname "$0")/checks.sh"
need mandoc groff man

check "mandoc finds no warning in the Japanese page" \
  mandoc -T lint -W warning "$ja_page"
check "mandoc finds no warning in the English page" \
  mandoc -T lint -W warning "$page"
warnings=$(groff -k -ww -man -z "$page" 2>&1)
check "groff finds no warning in the English page: $warnings" [ -z "$warnings" ]
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
check "man finds no warning in the English page: $warnings" [ -z "$warnings" ]
synopsis=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p')
check "the synopsis names the form SRC_FILE DST_FILE" \
  grep -q 'stampdup SRC_FILE DST_FILE' <<<"$synopsis"
check "the synopsis names the form -uDST_FILE SRC_FILE" \
  grep -q 'stampdup -uDST_FILE SRC_FILE' <<<"$synopsis"
check "the synopsis names response files" grep -q '@file' <<<"$synopsis"
check "the synopsis names the usage text's form" \
  grep -qF 'stampdup [-|-?]' <<<"$synopsis"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$ja_page" 2>&1 >/dev/null)
check "man -l finds no warning in the Japanese page: $warnings" [ -z "$warnings" ]
ja_synopsis=$(mandoc -T utf8 "$ja_page" | col -b | sed -n '/^書式/,/^説明/p')
for form in 'stampdup SRC_FILE DST_FILE' 'stampdup -uDST_FILE SRC_FILE' \
  '@file' 'stampdup [-|-?]'; do
  check "the Japanese synopsis names $form" grep -qF "$form" <<<"$ja_synopsis"
done
# Every line of both pages, as man shows them at 60 columns, fits them by
# display width: wc -L counts a Japanese character as the two columns it
# takes (awk's length would count it as one).
check "wc -L counts a Japanese character as two columns" [ "$(wc -L <<<名前)" = 4 ]
for p in "$page" "$ja_page"; do
  shown=$(MANWIDTH=60 man -l "$p" 2>/dev/null | col -bx)
  wide=$(while IFS= read -r line; do
    [ "$(wc -L <<<"$line")" -le 60 ] || printf '%s\n' "$line"
  done <<<"$shown")
  check "$p fits 60 columns as man shows it; wider: $wide" [ -z "$wide" ]
done
check "NEWS begins with version $version" \
  grep -q "^stampdup $version, " <(head -n 1 "$src/NEWS")
# The pages are dated as the release: the date of NEWS's first entry.
released=$(head -n 1 "$src/NEWS" | sed 's/^stampdup [0-9.]*, //')
released=$(LC_ALL=C TZ=UTC date -d "$released" +%F)
for p in "$page" "$ja_page"; do
  check "$p is of version $version, dated $released as NEWS has it" \
    grep -qF ".TH STAMPDUP 1 $released \"stampdup $version\"" "$p"
done
others=$(grep -o 'stampdup\([-_]\|  v\)[0-9][0-9.]*[0-9]' "$src/README.md" |
  grep -v "\([-_]\|  v\)$version\$" || true)
check "the README names no other version: $others" [ -z "$others" ]
readme_command=$(grep -m 1 '^cmake --workflow --preset test && ' "$src/README.md")
check "the README's test command is the one .ci/run runs" \
  grep -qxF "$readme_command" "$src/.ci/run"
echo "man page: ok"
