#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end tests of the Windows build, run under Wine in a temporary
# directory: standard output byte for byte (code page 932, CR LF line ends),
# the exit status, and the files' times, sizes and contents as the host file
# system sees them. Run in the zone that TZ names (Wine honours it), Japan's
# time by default; in Europe/Berlin and America/New_York also on the dates
# that their changes of offset make hard.
set -uo pipefail
exe=$1
export TZ=${TZ:-Asia/Tokyo}
dir=$(mktemp -d /tmp/stampdup-wine-XXXXXX)
# tmpfs keeps times before 1901, which ext4 does not.
shm=$(mktemp -d /dev/shm/stampdup-wine-XXXXXX 2>/dev/null) || shm=
trap 'chmod -R u+w "$dir"; rm -rf "$dir" ${shm:+"$shm"}' EXIT
cd "$dir" || exit 1
failures=0 passed=0

# The UTF-8 text of $1 in code page 932 with CR LF line ends.
text() { printf '%s\n' "$1" | iconv -f UTF-8 -t CP932 | sed 's/$/\r/'; }
cannot_open() { printf '%s' "$1"; text " がオープンできません"; }

# Runs the program with the arguments given; expects status $1 and the
# output of the command $2, and names the case $3.
expect() {
  local status=$1 out=$2 name=$3
  shift 3
  wine "$exe" "$@" >stdout 2>stderr </dev/null
  local got=$?
  if [ "$got" != "$status" ] || ! cmp -s stdout <(eval "$out") ||
      [ -s stderr ]; then
    echo "FAIL $name: status $got (want $status)"
    od -c stdout | head -n 8
    cat stderr
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}

# Expects the file $1 to have the modification time $2 (as date -d reads
# it, to the nanosecond) and the contents $3.
expect_file() {
  local want
  want=$(date -d "$2" '+%Y-%m-%d %H:%M:%S.%N')
  local got
  got=$(date -d "@$(stat -c %.9Y "$1")" '+%Y-%m-%d %H:%M:%S.%N')
  if [ "$got" != "$want" ] || [ "$(cat "$1")" != "$3" ]; then
    echo "FAIL $1: time $got (want $want), contents '$(cat "$1")' (want '$3')"
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}

# Expects the file $1 not to exist.
expect_absent() {
  [ ! -e "$1" ] || { echo "FAIL: $1 created"; failures=$((failures + 1)); }
}

make() { printf '%s' "$1 contents" >"$1"; touch -d "$2" "$1"; }

usage() {
  text "stampdup  v$STAMPDUP_VERSION
>stampdup SRC_FILE DST_FILE
  SRC_FILE のファイル日付を DST_FILE にコピーします

>stampdup -uDST_FILE SRC_FILE(s)
  SRC_FILE(s)のうち一番日付の新しいものを DST_FILEにコピーします

  @file指定でfileより、オプションやファイル名を入力
"
}

expect 0 usage "usage, no arguments"
expect 0 usage "usage, no destination" A
expect 0 usage "usage, -?" -? -x
# "/?" and "/?x" as "-?" and "-?x", on the command line and in a response
# file, before -u and after it: no name holds a '?' here.
expect 0 usage "usage, /?" /? -x
expect 0 usage "usage, /?x after names" A B /?x
printf 'A\r\n/?\r\n' >SLASH
expect 0 usage "usage, /? in a response file after -u" -uSLASHD @SLASH
expect 0 usage "usage, /? in a response file before -u" @SLASH
expect_absent SLASHD
expect 1 "text 'Incorrect command line option : -x'" "bad option" -x A B

# One copy: the odd second and the fraction are dropped.
make A '2021-07-01 12:34:57.9'
make B '2001-01-01 00:00:00'
expect 0 true "copy" A B E
expect_file B '2021-07-01 12:34:56' "B contents"
expect_file A '2021-07-01 12:34:57.9' "A contents"

# Only the last-write time changes: the access time and the file system's
# birth time of source and destination stay as they were.
make B '2001-01-01 00:00:00'
touch -a -d '2009-02-13 23:31:30' A B
times_before=$(stat -c '%X %W' A B)
expect 0 true "copy, other times" A B
if [ "$(stat -c '%X %W' A B)" != "$times_before" ]; then
  echo "FAIL: access or birth times changed: $(stat -c '%X %W' A B) (want $times_before)"
  failures=$((failures + 1))
fi

# The newest of many, to a destination that is created.
make E '2021-07-01 12:35:00'
expect 0 true "newest" -uD A B E
expect_file D '2021-07-01 12:35:00' ""
rm D
expect 0 true "no sources" -uD
expect_file D '1980-01-01 00:00:00' ""

# The range of the stamp.
for case in '1970-06-01 00:00:00|1980-01-01 00:00:00' \
    '1979-12-31 23:59:59|1980-01-01 00:00:00' \
    '2107-12-31 23:59:59|2107-12-31 23:59:58' \
    '2200-06-01 00:00:00|2107-12-31 23:59:58'; do
  make S "${case%|*}"
  expect 0 true "range ${case%|*}" S B
  expect_file B "${case#*|}" "B contents"
done

# A time before 1601, which Wine shows as a negative file time, lies before
# the range: below every real stamp, and written over like any other.
if [ -n "$shm" ]; then
  cd "$shm" || exit 1
  make OLD '1500-01-01 00:00:00.25'
  make NEW '2021-07-01 12:34:56'
  for order in "NEW OLD" "OLD NEW"; do
    rm -f D
    expect 0 true "before 1601, newest of $order" -uD $order
    expect_file D '2021-07-01 12:34:56' ""
  done
  make B '2001-01-01 00:00:00'
  expect 0 true "before 1601, source" OLD B
  expect_file B '1980-01-01 00:00:00' "B contents"
  expect 0 true "before 1601, destination" NEW OLD
  expect_file OLD '2021-07-01 12:34:56' "OLD contents"
  cd "$dir" || exit 1
elif [ "${CI:-}" = true ]; then
  echo "FAIL before 1601: no /dev/shm, which CI=true needs"
  failures=$((failures + 1))
else
  echo "SKIP before 1601: no /dev/shm"
fi

# A stamp copied onto itself, or onto a time that packs to it, stays.
make F '2021-07-01 12:34:57.123456789'
expect 0 true "onto itself" F F
expect_file F '2021-07-01 12:34:57.123456789' "F contents"

# Files that cannot be used; the destination is never touched then.
make RO '2001-01-01 00:00:00'
chmod a-w RO
mkdir DIR
rm -f D
expect 1 "cannot_open RO" "read-only destination" A RO
expect_file RO '2001-01-01 00:00:00' "RO contents"
expect 1 "cannot_open DIR" "directory destination" A DIR
expect 1 "cannot_open DIR" "directory source" DIR D
expect 1 "cannot_open MISSING" "missing source" -uD A MISSING
expect_absent D
# Links that lead nowhere, round in a loop, or to a directory.
ln -s NOWHERE DANGLING
ln -s LOOP2 LOOP1
ln -s LOOP1 LOOP2
ln -s DIR DIRLINK
for name in DANGLING LOOP1 DIRLINK; do
  expect 1 "cannot_open $name" "source $name" -uD A $name
done
expect_absent D

# The hour that a change of offset repeats: the earlier instant is written,
# onto a new file and onto an old one; each year by its own rules.
case $TZ in
Europe/Berlin) repeated='1635640200 1635643800' first=1635640200 ;;
America/New_York)
  # In 2005 summer time ended on October 30: 2005-11-06 01:30 was read once.
  make A @1131258600
  expect 0 true "2005 rules" A B
  expect_file B @1131258600 "B contents"
  repeated='1636263000 1636266600' first=1636263000 ;;
*) repeated= ;;
esac
for t in $repeated; do
  make A "@$t"
  rm -f NEW
  make B '2001-01-01 00:00:00'
  expect 0 true "repeated hour $t, new file" A NEW
  expect_file NEW "@$first" ""
  expect 0 true "repeated hour $t, old file" A B
  expect_file B "@$first" "B contents"
done

# Response files, read by the program's own text reader.
# EX is the destination until -uD replaces it; B CR E is the name BE, and
# the Ctrl-Z ends the file.
printf 'A\r\nEX\n-uD\r\nB\rE\x1aMISSING\n' >L
make EX '2022-02-02 22:22:22'
make BE '2023-03-03 03:03:03'
expect 0 true "response file" @L
expect_file D '2023-03-03 03:03:02' ""
expect_file EX '2022-02-02 22:22:22' "EX contents"
printf 'MISSING1 A\n' >L1
expect 1 "cannot_open MISSING1" "order of sources" A -uD @L1 MISSING2
expect 1 "text 'ファイル NOFILE をオープンできません'" "missing response file" \
  @NOFILE
# A device that has nothing at its first read fails it, as on MS-DOS, where
# only a Ctrl-Z ends one: NUL in either case, and the system's null device.
ln -s /dev/null NULLDEV
for name in NUL nul NULLDEV; do
  rm -f D
  expect 1 "printf '%-12s %5d : ' $name 0; text 'file read error'" \
    "device $name" -uD @$name
  expect_absent D
done

# Many sources: read on several threads from a thousand names on, with the
# same answers as on one thread.
make OLD '2001-01-01 00:00:00'
make NEWER '2020-02-02 02:02:02'
# A list of $1 names, OLD but for the name $3 at each place of $2.
list() {
  awk -v n="$1" -v at="$2" -v name="$3" 'BEGIN {
    split(at, places, ","); for (p in places) put[places[p]] = 1
    for (i = 0; i < n; i++) print (i in put ? name : "OLD") }' >LL
}
for n in 40 3000; do
  list $n "1,$((n / 2)),$((n - 1))" NEWER
  rm -f D
  expect 0 true "newest of $n" -uD @LL
  expect_file D '2020-02-02 02:02:02' ""
  for order in "MISSING DIR" "DIR MISSING"; do
    set -- $order
    list $n 3 "$1"
    sed -i "$((n - 2))s/.*/$2/" LL
    rm -f D
    expect 1 "cannot_open $1" "first of two failing in $n" -uD @LL
    expect_absent D
  done
done

# A symbolic link as a source gives the time of the file it names.
ln -s NEWER LINK
touch -h -d '2001-01-01 00:00:00' LINK
expect 0 true "symbolic link source" LINK B
expect_file B '2020-02-02 02:02:02' "B contents"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
