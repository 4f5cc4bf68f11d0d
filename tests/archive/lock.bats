#!/usr/bin/env bats
# The installation lock of the function library (lockAcquire), held and
# waited for by real processes, as install and uninstall hold it.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2016 # single-quoted scripts expand in the shell they go to

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  LIB=$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs
  LOCK=$BATS_TEST_TMPDIR/settings/install.lock
  export LIB LOCK
  unset KORVEL_INSTALL_LOCK_FD
  HOLDERS=()
}

teardown() {
  # A failed test leaves its holders waiting on their fifos.
  ((${#HOLDERS[@]} == 0)) || kill "${HOLDERS[@]}" 2>/dev/null || :
}

# holder <fifo> [seconds]: a shell that takes the lock and holds it until a
# line arrives on the fifo; it then removes the lock file when REMOVE is set,
# as a full uninstall does. It writes "held" to <fifo>.held once it holds the
# lock, or exits 9 when the wait runs out.
holder() {
  local fifo=$1 seconds=${2:-20}
  [[ -p $fifo ]] || mkfifo -- "$fifo"
  bash -c 'source "$LIB"; lockAcquire "$LOCK" "$2" || exit 9
    echo held >"$1.held"; read -r _ <"$1"; [[ -z ${REMOVE-} ]] || rm -f -- "$LOCK"' \
    _ "$fifo" "$seconds" 3>&- &
  HOLDERS+=("$!")
}

# release <fifo>: lets its holder go on (within 10 s).
release() {
  timeout 10 bash -c 'echo go >"$1"' _ "$1"
}

@test "a waiter whose lock file a full uninstall removed locks the file now at the path, not the removed one" {
  REMOVE=1 holder "$BATS_TEST_TMPDIR/first"
  local first=$!
  wait_for 100 test -s "$BATS_TEST_TMPDIR/first.held"
  holder "$BATS_TEST_TMPDIR/second"
  local second=$!
  # The second waits in flock for the first.
  wait_for 100 pgrep -P "$second" -x flock || fail "the second holder never waited"
  release "$BATS_TEST_TMPDIR/first"
  wait_for 100 test -s "$BATS_TEST_TMPDIR/second.held" || fail "the second holder never got the lock"

  # A newcomer finds the lock at the path taken.
  run flock -n "$LOCK" true
  assert_failure
  release "$BATS_TEST_TMPDIR/second"
  wait "$first" "$second"
}

@test "a child that inherits the locked descriptor goes on at once; the variable without that descriptor proves nothing" {
  # Each probe is a child of a shell that holds the lock, with the variable
  # that names the descriptor; it prints the status of its own attempt.
  cat >"$BATS_TEST_TMPDIR/probe" <<'PROBE'
source "$LIB"
case $1 in
  closed) eval "exec ${KORVEL_INSTALL_LOCK_FD}>&-" ;;
  elsewhere) eval "exec ${KORVEL_INSTALL_LOCK_FD}>>\"\$BATS_TEST_TMPDIR/other\"" ;;
esac
lockAcquire "$LOCK" 1
echo "$1 $?"
PROBE
  run bash -c 'source "$LIB"; lockAcquire "$LOCK" 5 || exit 9
    for how in inherited closed elsewhere; do bash "$BATS_TEST_TMPDIR/probe" "$how"; done'
  assert_success
  assert_output "$(printf '%s\n' "inherited 0" "closed 1" "elsewhere 1")"
}

@test "anything but a regular file of the user's own at the lock's place is named and refused at once, never opened; a read-only or write-only one serves" {
  # Each case: how the place is filled, and the reason named ("-": locked).
  local -a cases=(
    "fifo|~/settings/install.lock is a named pipe, not the lock file"
    "link|~/settings/install.lock is a symbolic link, not the lock file"
    "dangling-link|~/settings/install.lock is a symbolic link, not the lock file"
    "directory|~/settings/install.lock is a directory, not the lock file"
    "read-only|-"
    "write-only|-"
    "no-access|could not open ~/settings/install.lock: it is neither readable nor writable"
  )
  local row how want outside="$BATS_TEST_TMPDIR/outside"
  for row in "${cases[@]}"; do
    how=${row%%|*} want=${row#*|}
    rm -rf -- "${LOCK%/*}" "$outside"
    mkdir -p -- "${LOCK%/*}" "$outside"
    case $how in
      fifo) mkfifo -- "$LOCK" ;;
      link) : >"$outside/lock" && ln -s -- "$outside/lock" "$LOCK" ;;
      dangling-link) ln -s -- "$outside/made" "$LOCK" ;;
      directory) mkdir -- "$LOCK" ;;
      read-only) : >"$LOCK" && chmod 0444 -- "$LOCK" ;;
      write-only) : >"$LOCK" && chmod 0222 -- "$LOCK" ;;
      no-access) : >"$LOCK" && chmod 0000 -- "$LOCK" ;;
    esac
    # Bounded: a lock that opened the named pipe would wait for a writer
    # for good, whatever the lock's own timeout.
    HOME=$BATS_TEST_TMPDIR KORVEL_LOCK_TIMEOUT=1 run --separate-stderr timeout 10 bash -c \
      'source "$LIB"; report() { printf "%s\n" "$1"; }
       LockInstallationOrExit "${LOCK%/*}" report busy; echo locked' _
    if [[ $want == - ]]; then
      assert_success
      assert_output locked
    else
      assert_failure 1
      assert_output "$want"
    fi
    assert_equal "$stderr" ""
    assert [ ! -e "$outside/made" ]
  done
}
