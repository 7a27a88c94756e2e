#!/usr/bin/env bash
# The man pages render without a warning, and the English page's synopsis
# names the usage text's two forms. The Japanese page is checked with mandoc
# alone: groff has no glyphs for Japanese text.
set -euo pipefail
page=$1 ja_page=$2
mandoc -T lint -W warning "$ja_page"
mandoc -T lint -W warning "$page"
warnings=$(groff -k -ww -man -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
synopsis=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p')
grep -q 'stampdup SRC_FILE DST_FILE' <<<"$synopsis"
grep -q 'stampdup -uDST_FILE SRC_FILE' <<<"$synopsis"
grep -q '@file' <<<"$synopsis"
echo "man page: ok"
