#!/usr/bin/env bats
# tests/lib/as-test-user as root runs it: a checkout that the test user can
# read runs in place; one it cannot (a clone in a 0700 home) runs from a
# readable copy that is gone afterwards.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'

setup() {
  ((EUID == 0)) || skip "as-test-user changes users only when run as root"
  TEST_USER=${KORVEL_TEST_USER:-korvel-tester}
}

teardown() {
  [[ -z ${OPEN:-} ]] || rm -rf -- "$OPEN"
}

# checkout <dir>: a small checkout at <dir>, with the helpers, a private file
# (as a clone made under umask 077 has), a .git and a build tree whose object
# files and fuzz corpus no test reads.
checkout() {
  local dir=$1
  mkdir -p -- "$dir/tests/lib" "$dir/.git" "$dir/build/CMakeFiles" "$dir/build/package" \
    "$dir/build/launcher/fuzz-corpus"
  cp -- "$KORVEL_SOURCE_DIR/tests/lib/as-test-user" "$KORVEL_SOURCE_DIR/tests/lib/readable-copy.bash" \
    "$dir/tests/lib/"
  echo suite >"$dir/tests/suite.bats"
  chmod 0600 -- "$dir/tests/suite.bats"
  echo config >"$dir/.git/config"
  echo cache >"$dir/build/CMakeCache.txt"
  echo object >"$dir/build/CMakeFiles/main.o"
  echo package >"$dir/build/package/file"
  echo program >"$dir/build/launcher/launcher"
  echo seed >"$dir/build/launcher/fuzz-corpus/seed"
}

# as_test_user <checkout> <cwd> ARG...: runs, from <cwd> and with the
# checkout's own as-test-user, a command that prints who runs it, where,
# where the checkout and the build are, what its argument holds and what
# the copy holds, and ends with status 3.
as_test_user() {
  local dir=$1 cwd=$2
  shift 2
  # shellcheck disable=SC2016 # the inner bash expands them, as the test user
  run env -C "$cwd" KORVEL_SOURCE_DIR="$dir" KORVEL_BUILD_DIR="$dir/build" \
    "$dir/tests/lib/as-test-user" bash -c '
      id -un; pwd; printf "%s\n" "$KORVEL_SOURCE_DIR" "$KORVEL_BUILD_DIR"; cat -- "$1"
      ls -A -- "$KORVEL_SOURCE_DIR"; ls -A -- "$KORVEL_BUILD_DIR"; ls -A -- "$KORVEL_BUILD_DIR/launcher"
      exit 3' _ "$@"
}

@test "a checkout in a 0700 directory runs from a readable copy, which goes again" {
  local private=$BATS_TEST_TMPDIR/root-home
  mkdir -m 0700 -- "$private"
  checkout "$private/korvel"

  as_test_user "$private/korvel" "$private/korvel/build" "$private/korvel/tests/suite.bats"

  assert_equal "$status" 3
  local copy=${lines[3]%/build}
  [[ $copy == /tmp/korvel-copy.* ]] || fail "no copy in /tmp: ${lines[3]}"
  assert_equal "${lines[*]}" "$TEST_USER $copy/build $copy/source $copy/build suite tests CMakeCache.txt launcher package launcher"
  [[ ! -e $copy ]] || fail "the copy $copy is still there"
}

@test "a checkout the test user can read runs in place" {
  # Not below bats' own temporary directory, which only root can enter.
  local open
  open=$(mktemp -d /tmp/korvel-open.XXXXXX)
  OPEN=$open
  chmod 0755 -- "$open"
  checkout "$open/korvel"
  chmod 0644 -- "$open/korvel/tests/suite.bats"

  as_test_user "$open/korvel" "$open/korvel/build" "$open/korvel/tests/suite.bats"

  assert_equal "$status" 3
  assert_equal "${lines[*]:0:5}" "$TEST_USER $open/korvel/build $open/korvel $open/korvel/build suite"
}
