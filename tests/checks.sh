# SPDX-License-Identifier: MIT
# Sourced by the shell tests: checks that say which one failed, the tools a
# test needs, and a run of a packaged program on real files.

# The tests' own locale, whoever runs them: man stops in a locale that is
# not installed, and col -b turns UTF-8 into escapes in one that is not
# UTF-8. C.UTF-8 is on every Debian system.
export LC_ALL=C.UTF-8

# Any command that fails outside check still names itself.
set -eE
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND"' ERR

# Runs the command after the description $1; when it fails, prints the
# description and ends the test with status 1.
check() {
  local what=$1
  shift
  "$@" || { echo "FAILED: $what"; exit 1; }
}

# Ends the test when it cannot run here, with the reason $1: skipped (status
# 77), or a failure under CI=true.
unable() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: under CI: $1"
    exit 1
  fi
  echo "SKIPPED: $1"
  exit 77
}

# Ends the test when one of the tools named is missing, as unable does.
need() {
  local tool missing=()
  for tool; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] || unable "tools missing: ${missing[*]}"
}

# Makes the package of the CPack generator $1 in the build tree $2, its log
# in $3, under the umask 022 that cpack requires; shows the log and ends
# the test when that fails.
make_package() {
  (cd "$2" && umask 022 && cpack -G "$1") >"$3" 2>&1 ||
    { cat "$3"; echo "FAILED: cpack -G $1"; exit 1; }
}

# Runs the program (the command after the name $1 of the run) in the
# directory $2: the first line of its usage text, then one copy onto a new
# file, the odd second dropped, in the zone TZ says.
check_program() {
  local what=$1 dir=$2
  shift 2
  (
    cd "$dir"
    local first
    first=$("$@" </dev/null | iconv -f CP932 -t UTF-8 | head -n 1 | tr -d '\r')
    check "$what: first line of the usage text" [ "$first" = "stampdup  v$STAMPDUP_VERSION" ]
    rm -f stamp-src stamp-dst
    printf 'source\n' >stamp-src
    touch -d '2021-07-01 12:34:57' stamp-src
    local out
    out=$("$@" stamp-src stamp-dst </dev/null) ||
      { echo "FAILED: $what: one copy exits with status $?"; exit 1; }
    check "$what: one copy prints nothing" [ -z "$out" ]
    check "$what: the destination is created" [ -f stamp-dst ]
    check "$what: the destination is empty" [ ! -s stamp-dst ]
    check "$what: the stamp is copied, the odd second dropped" \
      [ "$(stat -c %y stamp-dst)" = \
        "$(date -d '2021-07-01 12:34:56' '+%Y-%m-%d %H:%M:%S.%N %z')" ]
    check "$what: the source is unchanged" [ "$(cat stamp-src)" = source ]
    rm -f stamp-src stamp-dst
  )
  echo "$what: ok"
}

# Every line of the file $1 ends in CR LF, the last one included.
crlf() {
  [ -s "$1" ] && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] &&
    [ "$(grep -c '' "$1")" = "$(grep -c $'\r$' "$1")" ]
}

# Succeeds when grep, given the same arguments, finds nothing.
not_grep() {
  ! grep -q "$@"
}

# Checks the record of the build $1 (cmake/buildinfo.cmake): it holds the
# SHA-256 and size of the package $2, and names each Debian package after
# it at the version installed here, in Debian's form in a .buildinfo and in
# the record's own in any other.
check_buildinfo() {
  local info=$1 package=$2 name version checksum line
  shift 2
  check "the record of the build is made as $info" [ -f "$info" ]
  checksum="$(sha256sum <"$package" | cut -d ' ' -f 1) $(stat -c %s "$package") ${package##*/}"
  case $info in
  *.buildinfo) checksum=" $checksum" ;;
  *)
    check "$info is a record of the build, not Debian's .buildinfo" \
      [ "$(head -n 1 "$info")" = "stampdup-build-record 1" ]
    checksum="sha256 $checksum"
    ;;
  esac
  check "$info has the SHA-256 and size of ${package##*/}" \
    grep -qxF "$checksum" "$info"
  for name; do
    version=$(dpkg-query -W -f '${Version}\n' "$name" | head -n 1)
    case $info in
    *.buildinfo) line=" $name (= $version)" ;;
    *) line="package $name $version" ;;
    esac
    check "$info names $name $version, as installed" \
      grep -qxF "$line" <(sed 's/,$//' "$info")
  done
}
