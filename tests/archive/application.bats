#!/usr/bin/env bats
# The installed application started (ApplicationStart) with a real program:
# what it takes along from the install. The start check (a program that
# cannot be run against one that ends by itself), the arguments, the ignored
# hangups and the ending of running copies are install.bats' (whole
# installs).
# shellcheck disable=SC2154 # bats' run sets output, lines and status

bats_require_minimum_version 1.5.0

load '../lib/common'
load 'library-helpers'

setup() {
  OTHER_PIDS=()
  library_setup
  identity_read
  APP_PID=$BATS_TEST_TMPDIR/app.pid
  mkdir -p -- "$BATS_TEST_TMPDIR/Korvel"
  printf '#!/bin/sh\necho "$$" >"%s"\nexec sleep 300\n' "$APP_PID" >"$BATS_TEST_TMPDIR/Korvel/Korvel"
  chmod 0755 "$BATS_TEST_TMPDIR/Korvel/Korvel"
  cd "$BATS_TEST_TMPDIR/Korvel" || return 1
}

teardown() {
  [[ ! -s $APP_PID ]] || kill "$(cat "$APP_PID")" 2>/dev/null || :
  ((${#OTHER_PIDS[@]} == 0)) || kill "${OTHER_PIDS[@]}" 2>/dev/null || :
}

@test "the application runs in a session of its own, in the working directory, holding neither lock nor the install's output" {
  local lock installing pid
  exec {lock}>>"$BATS_TEST_TMPDIR/install.lock" {installing}>>"$BATS_TEST_TMPDIR/installing.lock"
  flock "$lock"
  flock "$installing"
  # shellcheck disable=SC2034 # the library's globals, set by install
  KORVEL_INSTALL_LOCK_FD=$lock KORVEL_INSTALLING_LOCK_FD=$installing LAUNCH_ARGS=()
  run ApplicationStart
  assert_success
  assert_output ""
  pid=$(cat "$APP_PID")
  assert [ -e "/proc/$pid" ]
  assert_equal "$(ps -o sid= -p "$pid" | tr -d ' ')" "$pid"
  assert_equal "$(readlink "/proc/$pid/cwd")" "$BATS_TEST_TMPDIR/Korvel"
  assert_equal "$(readlink "/proc/$pid/fd/1"),$(readlink "/proc/$pid/fd/2")" "/dev/null,/dev/null"
  exec {lock}>&- {installing}>&-
  # Held by the application, either lock would keep every later install waiting.
  flock -n "$BATS_TEST_TMPDIR/install.lock" true
  flock -n "$BATS_TEST_TMPDIR/installing.lock" true
}

@test "ApplicationPidsInto lists this user's processes of exactly that name, as pgrep -x does, the name as a string" {
  local dir=$BATS_TEST_TMPDIR/names name
  local -a got
  mkdir -p -- "$dir"
  # Named as a process is named: by the file it runs.
  for name in Korvel Korvel Korvelx Korve K.rvel 'Kor vel'; do
    [[ -e $dir/$name ]] || cp -- "$(command -v sleep)" "$dir/$name"
    "$dir/$name" 300 >/dev/null 2>&1 3>&- &
    OTHER_PIDS+=("$!")
  done
  ApplicationPidsInto got Korvel
  assert_equal "$(printf '%s\n' "${got[@]}" | sort -n)" "$(pgrep -x -u "$EUID" Korvel | sort -n)"
  assert_equal "${#got[@]}" 2
  ApplicationPidsInto got K.rvel
  assert_equal "${got[*]}" "${OTHER_PIDS[4]}"
  ApplicationPidsInto got 'Kor vel'
  assert_equal "${got[*]}" "${OTHER_PIDS[5]}"
  ApplicationPidsInto got 'Korve?'
  assert_equal "${#got[@]}" 0
}
