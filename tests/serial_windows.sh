#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A serial port as a response file, under Wine: COM1 (and AUX, its other
# name) is Wine's name of /dev/ttyS0, and the test binds a pseudo-terminal
# of its own over that node, in a mount namespace of its own, so that what
# the program reads from COM1 is what the test wrote into the terminal. A
# read of a serial port waits until its whole count has come: the program
# must ask a byte at a time to see the Ctrl-Z that ends the file. Each case
# checks standard output byte for byte, the exit status, an empty standard
# error and the destination's time, size and contents.
#
# Wine's server opens files for its clients, so the test starts one of its
# own inside the namespace, with a prefix of its own: a server started
# outside would open the real device. The namespace has its own process IDs
# and its own /tmp on a tmpfs (where Wine keeps its server's socket), and the
# test runs with a HOME there: when it ends, by its trap or otherwise,
# everything it started ends with it and nothing it made is left.
#
# Usage: serial_windows.sh PROGRAM.exe   (as root)
set -uo pipefail
exe=$1
. "$(dirname "$0")/checks.sh"

if [ "${2:-}" != --inside-namespace ]; then
  need wine wineserver unshare python3 timeout iconv
  [ "$(id -u)" = 0 ] || unable "binding a terminal over /dev/ttyS0 needs root"
  [ -c /dev/ttyS0 ] || unable "no /dev/ttyS0, which Wine names COM1"
  namespace=(unshare --mount --propagation private --pid --fork --kill-child
    --mount-proc)
  # unshare's own message is the reason (in a chroot whose root is not a
  # mount point, "cannot change root filesystem propagation").
  failure=$("${namespace[@]}" true 2>&1) ||
    unable "${failure:-unshare cannot make namespaces}"
  # The program is held open across the mount over /tmp, which may hide it.
  # unshare passes no signal on to the namespace, but its end ends every
  # process there (--kill-child): a signal to the test kills it.
  exec 3<"$exe"
  "${namespace[@]}" bash "$0" /dev/fd/3 --inside-namespace &
  inner=$!
  trap 'kill -KILL "$inner" 2>/dev/null' INT TERM HUP
  status=0
  wait "$inner" || status=$?
  exit "$status"
fi

# Inside the namespace, as its first process: anywhere else, the mounts
# below would hide the machine's /tmp and its serial port.
[ $$ = 1 ] || { echo "FAILED: not inside a namespace of its own"; exit 1; }
mount -t tmpfs -o mode=0700 stampdup-serial /tmp
dir=/tmp/test
mkdir -p "$dir/home" "$dir/prefix"
cp "$exe" "$dir/stampdup.exe"
exec 3<&-
cd "$dir"
export HOME=$dir/home WINEPREFIX=$dir/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES='winemenubuilder.exe,mscoree,mshtml=d'
export TZ=${TZ:-Asia/Tokyo}

server= feeder= bound=
stop_feeder() {
  if [ -n "$bound" ]; then
    umount /dev/ttyS0
    bound=
  fi
  if [ -n "$feeder" ]; then
    kill "$feeder" 2>/dev/null || true
    wait "$feeder" 2>/dev/null || true
    feeder=
  fi
}
cleanup() {
  set +e
  stop_feeder
  if [ -n "$server" ]; then
    # The server ends its clients (the program, Wine's services), then
    # itself; by its process ID if it does not.
    wineserver -k 2>/dev/null
    timeout 20 tail --pid="$server" -f /dev/null || kill -9 "$server"
    wait "$server" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

wineserver -f -p >server.log 2>&1 &
server=$!
timeout 120 wine cmd /c exit </dev/null >boot.log 2>&1 ||
  { cat boot.log; echo "FAILED: the prefix cannot be made"; exit 1; }

# Binds over /dev/ttyS0 a new pseudo-terminal, in raw mode, whose input is
# the bytes $1, held open until stop_feeder.
feed() {
  stop_feeder
  rm -f ttyname
  mkfifo ttyname
  python3 -c '
import os, sys, time, tty
master, slave = os.openpty()
tty.setraw(slave)
os.write(master, os.fsencode(sys.argv[1]))
print(os.ttyname(slave), flush=True)
while True:
    time.sleep(3600)
' "$1" >ttyname &
  feeder=$!
  local name
  read -r name <ttyname && [ -c "$name" ] && mount --bind "$name" /dev/ttyS0 ||
    { echo "FAILED: no terminal to bind over /dev/ttyS0"; exit 1; }
  bound=1
}

failures=0 passed=0
text() { printf '%s\n' "$1" | iconv -f UTF-8 -t CP932 | sed 's/$/\r/'; }

# Feeds the bytes $2 to COM1 and runs the program with the arguments after
# the case's name $1; expects the status $3 and the output of the command $4,
# and the file D to have the time $5 (as date -d reads it), size 0 and no
# contents, or none ('absent').
expect() {
  local name=$1 bytes=$2 status=$3 out=$4 time=$5
  shift 5
  feed "$bytes"
  rm -f D
  local got=0 fault=
  timeout 30 wine stampdup.exe "$@" >stdout 2>stderr </dev/null || got=$?
  stop_feeder
  [ "$got" = "$status" ] || fault="status $got (want $status)"
  cmp -s stdout <(eval "$out") || fault="$fault; output differs"
  [ -s stderr ] && fault="$fault; standard error"
  if [ "$time" = absent ]; then
    [ -e D ] && fault="$fault; D made"
  elif [ ! -f D ] || [ -s D ]; then
    fault="$fault; D missing or not empty"
  elif [ "$(stat -c %.9Y D)" != "$(date -d "$time" +%s.%N)" ]; then
    fault="$fault; D's time $(date -d "@$(stat -c %.9Y D)")"
  fi
  if [ -n "$fault" ]; then
    echo "FAIL $name: ${fault#; }"
    od -c stdout | head -n 8 || true
    cat stderr
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}

printf 'A contents' >A
touch -d '2021-07-01 12:34:57.9' A
# Nothing after the Ctrl-Z is read: the missing name there is not met.
for port in COM1 AUX; do
  expect "$port, a name" $'A\x1aMISSING\n' 0 true '2021-07-01 12:34:56' \
    -uD "@$port"
done
expect "COM1, a source of a copy" $'A\r\n\x1a' 0 true '2021-07-01 12:34:56' \
  @COM1 D
expect "COM1, a bad option" $'-x\x1aA\n' 1 \
  "text 'Incorrect command line option : -x'" absent -uD @COM1
if [ "$(cat A)" != "A contents" ] ||
    [ "$(stat -c %.9Y A)" != "$(date -d '2021-07-01 12:34:57.9' +%s.%N)" ]; then
  echo "FAIL: A changed"
  failures=$((failures + 1))
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ] || exit 1
