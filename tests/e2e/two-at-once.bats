#!/usr/bin/env bats
# Two packages started at once on the same home, as a second double-click
# does: the second answers at once and leaves the first alone; an install
# started during an uninstall waits for it.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'
load '../lib/session-bus'

setup() {
  e2e_require_package
  standin_start --root "$BATS_TEST_TMPDIR/desktop" --notifications
  STUBS=$BATS_TEST_TMPDIR/stubs
}

teardown() {
  e2e_stop_apps
  standin_stop
}

@test "a second start during an install ends at once with one line and a notification; the first goes on undisturbed" {
  local package first second app holder
  package=$(e2e_package "$BATS_TEST_TMPDIR/Downloads" "Korvel_installer_tok.lin")
  # The first install is held after its copy, at the fonts' cache update.
  e2e_hold_stub "$STUBS" fc-cache '*'
  e2e_start_package "$package" "$BATS_TEST_TMPDIR/tmp1" "$BATS_TEST_TMPDIR/first"
  first=$LAUNCHER_PID
  wait_for 600 test -e "$STUBS/ready" || fail "the first install never reached fc-cache"
  # The sender that holds the first install's progress notification: in
  # GNOME Shell the notification goes with it.
  holder=$(session_bus_owner_pid org.korvel.Installer.Notification)
  assert [ -n "$holder" ]

  STUBS="" e2e_start_package "$package" "$BATS_TEST_TMPDIR/tmp2" "$BATS_TEST_TMPDIR/second"
  second=$LAUNCHER_PID
  e2e_wait_launcher "$second"
  assert_equal "$LAUNCHER_STATUS" 1
  # One line, before the banner: nothing was unpacked.
  run cat "$BATS_TEST_TMPDIR/second.stdout"
  assert_output ""
  run cat "$BATS_TEST_TMPDIR/second.stderr"
  assert_output "Korvel is already being installed"
  run standin_notifications
  assert_line --regexp '^Notify .*"Korvel is already being installed" .*"urgency": 1, .*"transient": True\} -1$'
  refute_line --regexp '^CloseNotification '
  assert_equal "$(session_bus_owner_pid org.korvel.Installer.Notification)" "$holder"
  run ls -A "$BATS_TEST_TMPDIR/tmp2"
  assert_output ""
  # The first is still where it was held.
  assert [ -e "$STUBS/ready" ]
  kill -0 "$first"

  e2e_release_stub "$STUBS"
  e2e_wait_launcher "$first"
  assert_equal "$LAUNCHER_STATUS" 0
  run cat "$BATS_TEST_TMPDIR/first.stderr"
  refute_output --partial "could not be installed"
  wait_app_records 1
  app=$(e2e_app_pids)
  local archive=$BATS_TEST_TMPDIR/archive
  e2e_archive_root "$archive"
  e2e_assert_clean_install "$archive"
  run ls -A "$BATS_TEST_TMPDIR/tmp1"
  assert_output ""

  # Once the first has ended, the next start installs again.
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp3"
  assert_success
  wait_app_records 2
  e2e_wait_app_count 1
  e2e_wait_gone "$app"
}

# uninstall_held_then_install <command> <pattern>: installs, starts
# ~/Korvel/uninstall held by a stand-in for the command at the call whose
# arguments match the pattern, starts the package meanwhile, and lets the
# uninstall go on once the install waits for the lock. The uninstall must
# finish alone, then the install run completely.
uninstall_held_then_install() {
  local command=$1 pattern=$2 package uninstall_pid status=0
  package=$(e2e_package "$BATS_TEST_TMPDIR/Downloads" "Korvel_installer_tok.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp0"
  assert_success
  wait_app_records 1

  e2e_hold_stub "$STUBS" "$command" "$pattern"
  PATH="$STUBS:$PATH" "$HOME/$APP_NAME/uninstall" >"$BATS_TEST_TMPDIR/uninstall.out" 2>&1 3>&- &
  uninstall_pid=$!
  wait_for 600 test -e "$STUBS/ready" || fail "the uninstall never reached $command"

  STUBS="" e2e_start_package "$package" "$BATS_TEST_TMPDIR/tmp1" "$BATS_TEST_TMPDIR/second"
  wait_for 600 pgrep -u "$(id -u)" -x flock || fail "the install did not wait for the uninstall at $command"
  e2e_release_stub "$STUBS"

  wait "$uninstall_pid" || status=$?
  assert_equal "$status" 0
  e2e_wait_launcher "$LAUNCHER_PID"
  assert_equal "$LAUNCHER_STATUS" 0
  run cat "$BATS_TEST_TMPDIR/second.stderr"
  refute_output --partial "could not be installed"

  wait_app_records 1
  e2e_wait_app_count 1
  local archive=$BATS_TEST_TMPDIR/archive
  e2e_archive_root "$archive"
  e2e_assert_clean_install "$archive"
}

@test "an install started at any step of an uninstall waits for all of it, then installs completely" {
  local row command pattern
  # One row a step of the uninstall, in its order: the unpin's first call
  # on the bus (the application is ended beside it, by the shell alone),
  # clearing the settings, the menu entry, the scheme, the log's walk.
  local -a rows=(
    "gdbus|*"
    "rm|-f -- */.korvel/*"
    "xdg-desktop-menu|uninstall *"
    "sed|*"
    "rm|-f -d -- *"
  )
  for row in "${rows[@]}"; do
    command=${row%%|*}
    pattern=${row#*|}
    echo "# held at $command $pattern" >&3
    uninstall_held_then_install "$command" "$pattern"
    e2e_stop_apps
    rm -rf -- "$STUBS" "${HOME:?}/$APP_NAME" "$HOME/.korvel"
  done
}
