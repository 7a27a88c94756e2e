#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists every test that the last run of each build under build/ skipped,
# with the reason it gave, then ends with the status $1 (0 if none is given):
# the README's test command runs it last, with the status of the runs before
# it. CTest's own summary names a skipped test without its reason, and its
# log marks a skip by exit status (SKIP_RETURN_CODE) as a pass: such a skip
# is known by the "SKIPPED: " line that tests/checks.sh and the sshfs test
# print, a GoogleTest skip by CTest's note and the lines after "Skipped".
set -uo pipefail
status=${1:-0}
cd "$(dirname "$0")/.." || exit 1

found=0
for log in build/*/Testing/Temporary/LastTest.log; do
  [ -f "$log" ] || continue
  build=${log%/Testing/Temporary/LastTest.log}
  build=${build#build/}
  lines=$(awk -v build="$build" '
    function flush() {
      if (name != "" && !failed && (skip_note || shell_reason != "")) {
        reason = gtest_reason != "" ? gtest_reason : shell_reason
        if (reason == "")
          reason = "(no reason given)"
        printf "  %s: %s: %s\n", build, name, reason
      }
      name = ""; gtest_reason = ""; shell_reason = ""
      skip_note = 0; failed = 0; in_output = 0; in_reason = 0
    }
    # A reason of several lines is given as one.
    function add(text, to) {
      return to == "" ? text : to " " text
    }
    /^[0-9]+\/[0-9]+ Testing: / {
      flush()
      name = $0
      sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
      next
    }
    name == "" { next }
    /^Output:$/ && !in_output { in_output = 1; next }
    in_output && /^<end of output>$/ { in_output = 0; in_reason = 0; next }
    in_output {
      if (in_reason && ($0 == "" || /^\[  SKIPPED \]/)) {
        in_reason = 0
      } else if (in_reason) {
        gtest_reason = add($0, gtest_reason)
      } else if (/: Skipped$/) {
        in_reason = 1
      } else if (/^SKIPPED: /) {
        shell_reason = add(substr($0, 10), shell_reason)
      }
      next
    }
    /^Skip regular expression found in output/ { skip_note = 1 }
    /^Test Failed/ { failed = 1 }
    END { flush() }
  ' "$log")
  if [ -n "$lines" ]; then
    [ "$found" = 1 ] || echo "Skipped tests, with their reasons:"
    found=1
    printf '%s\n' "$lines"
  fi
done
[ "$found" = 1 ] || echo "No test was skipped."
exit "$status"
