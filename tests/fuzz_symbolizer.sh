#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The symbolizer that the sanitizers' runtime in the fuzz target $1 runs to
# name the lines of a crash: the path the runtime has for it is there, and
# the program there names the source line of the target's entry point.
# Without it a crash is reported as bare addresses, after "WARNING: invalid
# path to external symbolizer!".
set -uo pipefail
fuzz=$1
. "$(dirname "$0")/checks.sh"
need nm
[ -z "${ASAN_SYMBOLIZER_PATH:-}" ] ||
  echo "ASAN_SYMBOLIZER_PATH is set; the runtime's own path is checked"
symbolizer=$(grep -ao '/[a-z0-9/_.-]*/llvm-symbolizer[a-z0-9_.-]*' "$fuzz" |
  head -n 1)
check "the fuzz target's runtime names a symbolizer" [ -n "$symbolizer" ]
echo "the runtime's symbolizer: $symbolizer"
[ -x "$symbolizer" ] || unable "no $symbolizer: a crash would show bare addresses"
address=$(nm "$fuzz" | sed -n 's/^\([0-9a-f]*\) T LLVMFuzzerTestOneInput$/0x\1/p')
check "the fuzz target has its entry point" [ -n "$address" ]
where=$("$symbolizer" --obj="$fuzz" "$address")
check "$symbolizer names the line of the entry point: $where" \
  grep -q '/frontend/response_fuzz\.cc:[0-9][0-9]*:' <<<"$where"
echo "symbolizer: ok"
