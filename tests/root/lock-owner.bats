#!/usr/bin/env bats
# The installation lock when another user has put a file at its place, as a
# settings directory left writable to others would let them: two real
# ordinary users, which only root can set up.
# shellcheck disable=SC2154 # bats' run sets status, output and stderr
# shellcheck disable=SC2016 # single-quoted scripts expand in the shell they go to

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  ((EUID == 0)) || skip "a second user is made only as root"
  root_suite_users
  # Where both users can reach it: bats' own directories are root's alone.
  PLACE=$(mktemp -d /tmp/korvel-lock-owner.XXXXXX)
  chmod 0755 -- "$PLACE"
  mkdir -- "$PLACE/.korvel"
  chown -R -- "$TEST_USER:" "$PLACE"
  # Open to every user, as an install under umask 000 would leave it.
  chmod 1777 -- "$PLACE/.korvel"
}

teardown() {
  [[ -z ${PLACE-} ]] || rm -rf -- "$PLACE"
}

@test "a lock file that belongs to another user is named and refused at once, never used" {
  runuser -u "$OTHER_USER" -- bash -c ': >"$1" && chmod 0666 -- "$1"' _ "$PLACE/.korvel/install.lock"

  # Through as-test-user, which hands the test user a readable copy of the
  # library where the checkout is root's own (a clone in root's home).
  run --separate-stderr "$KORVEL_SOURCE_DIR/tests/lib/as-test-user" env HOME="$PLACE" KORVEL_LOCK_TIMEOUT=1 \
    timeout 10 bash -c 'source "$1"; report() { printf "%s\n" "$1"; }
      LockInstallationOrExit "$HOME/.korvel" report busy; echo locked' \
    _ "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
  assert_failure 1
  # shellcheck disable=SC2088 # the line names the home as the user sees it
  assert_output "~/.korvel/install.lock belongs to another user"
  assert_equal "$stderr" ""
  assert_equal "$(stat -c %U -- "$PLACE/.korvel/install.lock")" "$OTHER_USER"
}
