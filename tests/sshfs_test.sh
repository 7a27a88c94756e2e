#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program on sshfs, a network file system whose protocol (SFTP version 3)
# keeps times as 32-bit counts of whole seconds. The test starts an sshd of
# its own on 127.0.0.1 and a free port, with its own host key, client key,
# known_hosts and configurations in a temporary directory, mounts that
# directory's remote/ on mnt/ with sshfs, and ends them all by process id
# whatever happens. Nothing of the host's own ssh configuration or keys is
# read or changed: sshd runs on -f and -h alone, ssh on -F, with its own
# known_hosts and identities only. A system sshd, if one runs, is left alone.
#
# Usage: sshfs_test.sh PROGRAM CASE [ZONE]   (as root; TZ=ZONE, UTC if none)
#   lands    a stamp copied onto sshfs lands exactly
#   newest   sources on sshfs give the stamp they give read locally
#   2107     a stamp past 2106 cannot land on sshfs: the access message
#
# The mount keeps sshfs's defaults, caches on, as a user's mount has them.
# The time read back after a set is the server's even so: sshfs drops a
# file's cached attributes when its times are set, and libfuse answers the
# kernel's setattr with attributes read afresh from the server, which the
# kernel keeps. The 2107 case puts the destination in both caches first to
# show it. (What sshfs's own cache can keep for up to 20 s is a time changed
# on the server by someone else: the tests make their files before they
# mount.) An mtime set alone also sets the access time to the time of the
# set on sshfs, which sends both times: the access time is not checked here.
set -uo pipefail
program=$1 case=$2 zone=${3:-UTC}
. "$(dirname "$0")/checks.sh"

need sshfs fusermount3 ssh ssh-keygen iconv timeout
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || unable "sshd not found"
[ "$(id -u)" = 0 ] || unable "the test logs in to its sshd as root: run it as root"
if [ ! -c /dev/fuse ] && grep -qw fuse /proc/filesystems; then
  mknod /dev/fuse c 10 229 || true
fi
[ -c /dev/fuse ] || unable "no /dev/fuse"

export TZ=$zone
# Under /run rather than /tmp: the sshd's sessions are held in this
# directory (ChrootDirectory), so that not even the system's sshrc, which
# sshd looks for in every session, is looked for outside it; every
# directory above it must be root's and writable by no one else.
tmp=$(mktemp -d /run/stampdup-sshfs.XXXXXX)
sshd_pid= sshfs_pid=
cleanup() {
  trap - ERR
  set +e
  # sshfs and its ssh, then the sshd's sessions and the sshd itself.
  if [ -n "$sshfs_pid" ]; then
    fusermount3 -uz "$tmp/mnt" 2>/dev/null
    kill $(pgrep -P "$sshfs_pid") "$sshfs_pid" 2>/dev/null
    wait "$sshfs_pid" 2>/dev/null
  fi
  if [ -n "$sshd_pid" ]; then
    kill $(pgrep -P "$sshd_pid") "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mkdir "$tmp/remote" "$tmp/mnt"
ssh-keygen -q -t ed25519 -N '' -C stampdup-test-host -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -C stampdup-test-client -f "$tmp/client_key"
cp "$tmp/client_key.pub" "$tmp/authorized_keys"
echo "stampdup-test-sshd $(cat "$tmp/host_key.pub")" >"$tmp/known_hosts"
# sshd's directory of privilege separation, where the system has none yet.
[ -d /run/sshd ] || mkdir -m 0755 -p /run/sshd

# A port is free when sshd can listen on it: a port taken ends sshd at once,
# and the next random one is tried.
for try in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  cat >"$tmp/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
PidFile none
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
AllowUsers root
AuthenticationMethods publickey
AuthorizedKeysFile $tmp/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
KexAlgorithms curve25519-sha256
PermitUserRC no
PrintMotd no
PrintLastLog no
X11Forwarding no
AllowTcpForwarding no
Subsystem sftp internal-sftp
ChrootDirectory $tmp
EOF
  "$sshd" -D -e -f "$tmp/sshd_config" -h "$tmp/host_key" \
    </dev/null >"$tmp/sshd.log" 2>&1 &
  sshd_pid=$!
  for _ in $(seq 100); do
    grep -q '^Server listening' "$tmp/sshd.log" && break 2
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=
done
if [ -z "$sshd_pid" ]; then
  cat "$tmp/sshd.log"
  unable "sshd did not start on a port of 127.0.0.1"
fi

cat >"$tmp/ssh_config" <<EOF
Host stampdup-test
  HostName 127.0.0.1
  Port $port
  User root
  HostKeyAlias stampdup-test-sshd
  IdentityFile $tmp/client_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $tmp/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  UpdateHostKeys no
  BatchMode yes
  KexAlgorithms curve25519-sha256
  ControlMaster no
  ControlPath none
  ConnectTimeout 10
  ServerAliveInterval 10
  ServerAliveCountMax 3
EOF

# Mounts remote/ on mnt/ over the sshd, after the files are made.
mount_sshfs() {
  sshfs -f -F "$tmp/ssh_config" stampdup-test:/remote "$tmp/mnt" \
    </dev/null >"$tmp/sshfs.log" 2>&1 &
  sshfs_pid=$!
  for _ in $(seq 200); do
    grep -q " $tmp/mnt fuse.sshfs " /proc/self/mounts && return 0
    kill -0 "$sshfs_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$tmp/sshfs.log" "$tmp/sshd.log"
  unable "sshfs did not mount"
}

# Runs the program with the arguments after the directory $1 in it, bounded
# in time; its standard output goes to $tmp/out, its status to $status.
run() {
  local dir=$1
  shift
  status=0
  (cd "$dir" && timeout 60 "$program" "$@") \
    >"$tmp/out" 2>"$tmp/err" || status=$?
}

# Checks that the last run printed exactly the line $1 (after the case $2),
# in code page 932, and nothing on the error stream, with the status $3.
expect_run() {
  local line=$1 what=$2 want=$3
  if [ -n "$line" ]; then
    printf '%s\n' "$line" | iconv -f UTF-8 -t CP932 >"$tmp/expected"
  else
    : >"$tmp/expected"
  fi
  check "$what: standard output is '$line'" cmp "$tmp/out" "$tmp/expected"
  check "$what: nothing on the error stream" [ ! -s "$tmp/err" ]
  check "$what: exit status $want, not $status" [ "$status" = "$want" ]
}

# The mtime of $1 as seconds and nanoseconds.
mtime() {
  stat -c %.9Y "$1"
}

# Runs the program with -uDEST-remote in remote/, where it reads the sources
# locally, and with -uDEST-mnt in mnt/, where it reads them through sshfs,
# with the arguments after the name DEST ($1) and the instant $2; checks
# that both destinations carry the instant $2.
newest_both() {
  local dest=$1 want=$2 where
  shift 2
  for where in remote mnt; do
    run "$tmp/$where" "-u$dest-$where" "$@"
    expect_run "" "$dest sources read in $where/" 0
    check "the newest of $dest read in $where/: $(mtime "$tmp/remote/$dest-$where")" \
      [ "$(mtime "$tmp/remote/$dest-$where")" = "$want" ]
  done
}

# Succeeds when $1 is an empty regular file.
empty_file() {
  [ -f "$1" ] && [ ! -s "$1" ]
}

# The instant of the local time $1 in the zone TZ, with no fraction.
instant() {
  echo "$(date -d "$1" +%s).000000000"
}

case $case in
lands)
  printf 'old contents\n' >"$tmp/remote/old"
  touch -d '2001-02-03 04:05:06' "$tmp/remote/old"
  touch -d '2021-07-01 12:34:57.75' "$tmp/summer"
  touch -d '2021-12-24 23:59:59.5' "$tmp/winter"
  mount_sshfs
  run "$tmp" summer mnt/old
  expect_run "" "summer stamp onto a file on sshfs" 0
  want=$(instant '2021-07-01 12:34:56')
  check "the stamp lands exactly, read through sshfs: $(mtime "$tmp/mnt/old")" \
    [ "$(mtime "$tmp/mnt/old")" = "$want" ]
  check "the stamp lands exactly, read on the server: $(mtime "$tmp/remote/old")" \
    [ "$(mtime "$tmp/remote/old")" = "$want" ]
  check "contents unchanged" [ "$(cat "$tmp/remote/old")" = "old contents" ]
  check "size unchanged" [ "$(stat -c %s "$tmp/remote/old")" = 13 ]

  run "$tmp" winter mnt/new
  expect_run "" "winter stamp onto a new file on sshfs" 0
  want=$(instant '2021-12-24 23:59:58')
  check "the stamp lands exactly on the new file: $(mtime "$tmp/remote/new")" \
    [ "$(mtime "$tmp/remote/new")" = "$want" ]
  check "the new file reads the same through sshfs" \
    [ "$(mtime "$tmp/mnt/new")" = "$want" ]
  check "the new file is empty" empty_file "$tmp/remote/new"
  ;;
newest)
  # Odd seconds, fractions, a time before 1980, both ends of Berlin's
  # summer time, and one in 2099 that SFTP's 32 unsigned bits still hold.
  touch -d '1979-06-01 00:00:00 +0000' "$tmp/remote/a"
  touch -d '2021-03-28 03:30:01.9 +0200' "$tmp/remote/b"
  touch -d '2021-10-31 02:30:01 +0100' "$tmp/remote/c"
  touch -d '2021-07-01 12:00:00.5 +0200' "$tmp/remote/d"
  touch -d '2099-12-31 23:59:59.999 +0100' "$tmp/remote/e"
  printf 'a\nb\nc\nd\n' >"$tmp/remote/list"
  mount_sshfs
  newest_both all "$(instant '2099-12-31 23:59:58')" a b c d e
  # The repeated hour: 02:30:00 is written as its earlier instant.
  newest_both four "$(instant '2021-10-31 02:30:00 +0200')" @list
  check "the sources are unchanged" \
    [ "$(mtime "$tmp/remote/c")" = "$(date -d '2021-10-31 02:30:01 +0100' +%s).000000000" ]
  ;;
2107)
  printf 'dst contents\n' >"$tmp/remote/dst"
  touch -d '2021-07-01 00:00:00' "$tmp/remote/dst"
  touch -d '2107-06-01 12:00:00' "$tmp/src"
  mount_sshfs
  # The destination's attributes in sshfs's cache and the kernel's.
  check "the destination reads through sshfs before the run" \
    [ "$(mtime "$tmp/mnt/dst")" = "$(instant '2021-07-01 00:00:00')" ]
  run "$tmp" src mnt/dst
  expect_run "mnt/dst のアクセスに失敗しました" "2107 onto a file on sshfs" 1
  check "contents unchanged" [ "$(cat "$tmp/remote/dst")" = "dst contents" ]
  check "size unchanged" [ "$(stat -c %s "$tmp/remote/dst")" = 13 ]
  check "the server does not hold 2107: $(mtime "$tmp/remote/dst")" \
    [ "$(stat -c %Y "$tmp/remote/dst")" -lt 4294967296 ]

  run "$tmp" src mnt/new
  expect_run "mnt/new のアクセスに失敗しました" "2107 onto a new file on sshfs" 1
  check "the new file stays, empty" empty_file "$tmp/remote/new"
  ;;
*)
  echo "FAILED: no case $case"
  exit 1
  ;;
esac
echo "sshfs $case $zone: ok"
