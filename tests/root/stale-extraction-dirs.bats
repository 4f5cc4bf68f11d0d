#!/usr/bin/env bats
# The payload header removes the extraction directories that an earlier header
# of the same user left (one ended by SIGKILL), and the launcher the payload
# files, and nothing else: with two real users sharing one temporary
# directory, in which each could remove the other's entries.
# shellcheck disable=SC2154 # bats' run sets status and output

load '../lib/common'

setup() {
  ((EUID == 0)) || skip "a second user is made by root"
  root_suite_users
  # No sticky bit: only the header's own rules keep it from another user's.
  SHARED=$(mktemp -d /tmp/korvel-shared.XXXXXX)
  chmod 0777 -- "$SHARED"
}

teardown() {
  [[ -z ${SHARED:-} ]] || rm -rf -- "$SHARED"
}

# as <user> COMMAND...: runs a command as <user>, in the shared directory.
as() {
  local user=$1
  shift
  runuser -u "$user" -- env -C "$SHARED" TMPDIR="$SHARED" "$@"
}

# ended_pid: the id of a process that has ended.
ended_pid() {
  sleep 0 &
  local pid=$!
  wait "$pid"
  printf '%s\n' "$pid"
}

@test "a run removes its user's directory of an ended header, never another user's" {
  local root=$SHARED/root
  mkdir -p -- "$root"
  printf '#!/bin/bash\nexit 0\n' >"$root/install"
  chmod 0755 -- "$root/install"
  "$KORVEL_SOURCE_DIR/package/assemble" "$KORVEL_BUILD_DIR/launcher/launcher" "$root" "$SHARED/p.lin"
  chmod 0755 -- "$SHARED/p.lin"

  local pid mine theirs
  pid=$(ended_pid)
  mine=$SHARED/korvel-header-$pid-12345-AbCdEf
  theirs=$SHARED/korvel-header-$pid-12346-AbCdEf
  as "$TEST_USER" mkdir -m 0700 -- "$mine"
  as "$TEST_USER" touch -- "$mine/install"
  as "$OTHER_USER" mkdir -m 0777 -- "$theirs"
  as "$OTHER_USER" touch -- "$theirs/install"
  as "$OTHER_USER" chmod 0666 -- "$theirs/install"

  # Payload files that killed launchers left, one of each user: the same
  # payload, so the same first bytes.
  local payload=$SHARED/payload mine_file=$SHARED/0000-1111-2222-3333 theirs_file=$SHARED/4444-5555-6666-7777
  objcopy --dump-section ".payload=$payload" "$SHARED/p.lin" "$SHARED/p.copy"
  chmod 0644 -- "$payload"
  as "$TEST_USER" cp -- "$payload" "$mine_file"
  as "$OTHER_USER" cp -- "$payload" "$theirs_file"
  as "$OTHER_USER" chmod 0666 -- "$theirs_file"

  run as "$TEST_USER" "$SHARED/p.lin"
  assert_success
  assert_output "Installing Korvel..."
  [[ ! -e $mine ]] || fail "the test user's stale directory is still there"
  [[ -f $theirs/install ]] || fail "the other user's directory was touched"
  run find "$SHARED" -mindepth 1 -maxdepth 1 -name 'korvel-header-*'
  assert_output "$theirs"
  [[ ! -e $mine_file ]] || fail "the test user's stale payload file is still there"
  cmp -s -- "$payload" "$theirs_file" || fail "the other user's payload file was touched"
}
