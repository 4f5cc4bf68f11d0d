#!/usr/bin/env bats
# Interrupted installs, end to end: the built package started as a job of its
# own (a process group, as a shell in a terminal starts it), held by a
# stand-in command at a known step, then interrupted as a user or a desktop
# does it: Ctrl-C (SIGINT to the group), a closed terminal (SIGHUP to the
# group) or SIGTERM to the launcher alone. Nothing may be left in the
# temporary directory, and the next run must install cleanly.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'

setup_file() {
  e2e_require_package
  export ARCHIVE_ROOT="$BATS_FILE_TMPDIR/archive"
  BATS_TEST_TMPDIR=$BATS_FILE_TMPDIR e2e_archive_root "$ARCHIVE_ROOT"
}

setup() {
  standin_start --root "$BATS_TEST_TMPDIR/desktop"
  STUBS=$BATS_TEST_TMPDIR/stubs
  PACKAGE=$(e2e_package "$BATS_TEST_TMPDIR/Downloads" "Korvel_installer_tok.lin")
}

teardown() {
  e2e_stop_apps
  standin_stop
}

# interrupt_held <tmpdir> <signal> <group|launcher>: starts the package with
# the stand-ins, waits until one of them holds it, sends the signal to the
# launcher's process group or to the launcher alone, waits for the
# launcher's exit status (LAUNCHER_STATUS) and expects the failure line.
interrupt_held() {
  local tmpdir=$1 signal=$2 target=$3
  e2e_start_package "$PACKAGE" "$tmpdir" "$BATS_TEST_TMPDIR/held"
  wait_for 600 test -e "$STUBS/ready" || fail "the install never reached the stand-in"
  if [[ $target == group ]]; then
    kill -s "$signal" -- "-$LAUNCHER_PID"
  else
    kill -s "$signal" "$LAUNCHER_PID"
  fi
  e2e_wait_launcher "$LAUNCHER_PID"
  run tail -n 1 "$BATS_TEST_TMPDIR/held.stderr"
  assert_output "Korvel could not be installed: the installation was interrupted"
}

# install_again <tmpdir>: runs the package as usual; it must install cleanly
# and leave one application running.
install_again() {
  STUBS="" e2e_run_package "$PACKAGE" "$1"
  assert_success
  run ls -A "$1"
  assert_output ""
  wait_app_records 1
  e2e_wait_app_count 1
  e2e_assert_clean_install "$ARCHIVE_ROOT"
}

@test "Ctrl-C while the application is moved into place: 130, no ~/Korvel, nothing left in TMPDIR, next run clean" {
  e2e_hold_stub "$STUBS" mv '-T -- *'
  interrupt_held "$BATS_TEST_TMPDIR/tmp1" INT group
  assert_equal "$LAUNCHER_STATUS" 130
  run ls -A "$BATS_TEST_TMPDIR/tmp1"
  assert_output ""
  assert [ ! -e "$HOME/$APP_NAME" ]
  assert_equal "$(e2e_app_pids)" ""

  install_again "$BATS_TEST_TMPDIR/tmp2"
}

@test "Ctrl-C while a file is half copied: 130, nothing left in TMPDIR, and the next run installs cleanly" {
  # An empty ~/Korvel is there, so the application is copied into it, not
  # moved. The cp that copies the application's files (cp -P --parents -t
  # DEST -- FILE..., run in the source directory) copies those before
  # ringing.wav whole and a first part of ringing.wav, as an interrupted cp
  # leaves them.
  mkdir -- "$HOME/$APP_NAME"
  # shellcheck disable=SC2016 # the stand-in expands them
  e2e_hold_stub "$STUBS" cp '* resources/ringing.wav *' \
    'for f in "${@:6}"; do if [[ $f == resources/ringing.wav ]]; then head -c 1000 -- "$f" >"$4/$f"; break; fi; /bin/cp -P --parents -t "$4" -- "$f"; done'
  interrupt_held "$BATS_TEST_TMPDIR/tmp1" INT group
  assert_equal "$LAUNCHER_STATUS" 130
  run ls -A "$BATS_TEST_TMPDIR/tmp1"
  assert_output ""
  assert [ -e "$HOME/$APP_NAME/resources/ringing.wav" ]
  assert [ ! -e "$HOME/$APP_NAME/uninstall" ]
  assert_equal "$(e2e_app_pids)" ""

  install_again "$BATS_TEST_TMPDIR/tmp2"
}

@test "a closed terminal during a reinstall's uninstall walk: 129, TMPDIR empty, settings kept, next run clean" {
  STUBS="" e2e_run_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp1"
  assert_success
  wait_app_records 1
  printf 'setting\n' >"$HOME/.korvel/Korvel.json"

  # Held right after the walk has removed the uninstaller itself, near its end.
  e2e_hold_stub "$STUBS" rm "-f -d -- */$APP_NAME/uninstall*" "$(command -v rm) \"\$@\""
  interrupt_held "$BATS_TEST_TMPDIR/tmp2" HUP group
  assert_equal "$LAUNCHER_STATUS" 129
  run ls -A "$BATS_TEST_TMPDIR/tmp2"
  assert_output ""
  assert [ ! -e "$HOME/$APP_NAME/uninstall" ]
  assert [ -e "$HOME/$APP_NAME/install.log" ]

  rm -f -- "$HOME/.korvel/Korvel.log"
  install_again "$BATS_TEST_TMPDIR/tmp3"
  assert_equal "$(<"$HOME/.korvel/Korvel.json")" "setting"
}

@test "SIGTERM to the launcher alone stops the install before the application starts: 143, TMPDIR empty" {
  e2e_hold_stub "$STUBS" fc-cache '*'
  interrupt_held "$BATS_TEST_TMPDIR/tmp1" TERM launcher
  assert_equal "$LAUNCHER_STATUS" 143
  run ls -A "$BATS_TEST_TMPDIR/tmp1"
  assert_output ""
  assert_equal "$(app_records)" 0
  assert_equal "$(e2e_app_pids)" ""

  install_again "$BATS_TEST_TMPDIR/tmp2"
}

@test "in a terminal that stops background output (stty tostop), the install, a job of its own, still runs through" {
  local tmpdir=$BATS_TEST_TMPDIR/tmp1
  mkdir -p -- "$tmpdir" "$STUBS"
  # A tool that prints on the terminal, as xdg-utils and fc-cache may.
  printf '#!/bin/bash\necho "fc-cache: a word on the terminal" >&2\nexec %q "$@"\n' \
    "$(command -v fc-cache)" >"$STUBS/fc-cache"
  chmod +x "$STUBS/fc-cache"
  run timeout 300 script -qec "stty tostop && cd $(printf '%q' "${PACKAGE%/*}") &&
    PATH=$(printf '%q' "$STUBS:$PATH") TMPDIR=$(printf '%q' "$tmpdir") ./${PACKAGE##*/}" /dev/null
  assert_success
  assert_output --partial "a word on the terminal"
  wait_app_records 1
  e2e_wait_app_count 1
  run ls -A "$tmpdir"
  assert_output ""
}

@test "a signal to the launcher once the application runs: the install finishes, 0, no failure line, the app lives" {
  local signal
  for signal in HUP TERM; do
    # Held at the success notification, after the application has started.
    e2e_hold_stub "$STUBS" timeout '*korvel-notification-sender*Korvel is installed*'
    e2e_start_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp-$signal" "$BATS_TEST_TMPDIR/held"
    wait_for 600 test -e "$STUBS/ready" || fail "the install never reached its success notification"
    kill -s "$signal" "$LAUNCHER_PID"
    e2e_release_stub "$STUBS"
    e2e_wait_launcher "$LAUNCHER_PID"
    assert_equal "$signal: $LAUNCHER_STATUS" "$signal: 0"
    run cat "$BATS_TEST_TMPDIR/held.stderr"
    refute_output --partial "could not be installed"
    run ls -A "$BATS_TEST_TMPDIR/tmp-$signal"
    assert_output ""
    e2e_wait_app_count 1
    rm -rf -- "$STUBS"
  done
}

# no_install_jobs: no font cache update, icon registration or process that a
# registration left behind (STRAGGLER) of this user runs (by process name: a
# script's is its file name).
STRAGGLER="sleep 617"
no_install_jobs() {
  ! pgrep -u "$(id -u)" '^(fc-cache|xdg-icon-resou)' >/dev/null &&
    ! pgrep -u "$(id -u)" -f -x "$STRAGGLER" >/dev/null
}

@test "SIGTERM to install alone: its background jobs end with it, the failure is named, 143" {
  # Held at the fonts' cache update, while the icons register in the background.
  e2e_hold_stub "$STUBS" fc-cache '*'
  # Each registration leaves a process behind that outlives it and so is no
  # longer below install, as one forked just after install listed its
  # processes would not be: it must end all the same.
  printf '#!/bin/bash\n%s &\nexec %q "$@"\n' "$STRAGGLER" "$(command -v xdg-icon-resource)" \
    >"$STUBS/xdg-icon-resource"
  chmod 0755 -- "$STUBS/xdg-icon-resource"
  e2e_start_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp1" "$BATS_TEST_TMPDIR/held"
  wait_for 600 test -e "$STUBS/ready" || fail "the install never reached fc-cache"
  local install_pid
  # The oldest: install's own subshells show the same command line.
  install_pid=$(pgrep -o -u "$(id -u)" -f "^/bin/bash $BATS_TEST_TMPDIR/tmp1/.*/install")
  kill -TERM "$install_pid"
  e2e_wait_launcher "$LAUNCHER_PID"
  assert_equal "$LAUNCHER_STATUS" 143
  run tail -n 1 "$BATS_TEST_TMPDIR/held.stderr"
  assert_output "Korvel could not be installed: the installation was interrupted"
  # Nothing that install started runs on once the launcher has returned.
  wait_for 50 no_install_jobs || fail "$(pgrep -a -u "$(id -u)" -f "fc-cache|xdg-icon-resource|$STRAGGLER")"
  assert_equal "$(e2e_app_pids)" ""

  install_again "$BATS_TEST_TMPDIR/tmp2"
}

@test "SIGKILL to install: the header names it, line and notification, ends what it started, 137, TMPDIR empty" {
  standin_stop
  standin_start --root "$BATS_TEST_TMPDIR/desktop-notified" --notifications
  # Held at the fonts' cache update, while the icons register in the background.
  e2e_hold_stub "$STUBS" fc-cache '*'
  e2e_start_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp1" "$BATS_TEST_TMPDIR/held"
  wait_for 600 test -e "$STUBS/ready" || fail "the install never reached fc-cache"
  local install_pid
  install_pid=$(pgrep -o -u "$(id -u)" -f "^/bin/bash $BATS_TEST_TMPDIR/tmp1/.*/install")
  kill -KILL "$install_pid"
  e2e_wait_launcher "$LAUNCHER_PID"
  assert_equal "$LAUNCHER_STATUS" 137
  local line="Korvel could not be installed: the installation was ended by SIGKILL"
  run tail -n 1 "$BATS_TEST_TMPDIR/held.stderr"
  assert_output "$line"
  run standin_notifications
  assert_line --index -1 --partial "\"$line\""
  wait_for 50 no_install_jobs || fail "$(pgrep -a -u "$(id -u)" -f "fc-cache|xdg-icon-resource")"
  run ls -A "$BATS_TEST_TMPDIR/tmp1"
  assert_output ""
  assert_equal "$(e2e_app_pids)" ""

  install_again "$BATS_TEST_TMPDIR/tmp2"
}

@test "SIGTERM while the header makes its directory, its first step: 143, the failure named, TMPDIR empty" {
  e2e_hold_stub "$STUBS" mktemp '-d*'
  e2e_start_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp1" "$BATS_TEST_TMPDIR/held"
  wait_for 600 test -e "$STUBS/ready" || fail "the header never reached mktemp"
  kill -TERM "$LAUNCHER_PID"
  e2e_release_stub "$STUBS"
  e2e_wait_launcher "$LAUNCHER_PID"
  assert_equal "$LAUNCHER_STATUS" 143
  run tail -n 1 "$BATS_TEST_TMPDIR/held.stderr"
  assert_output "Korvel could not be installed: the installation was interrupted"
  run ls -A "$BATS_TEST_TMPDIR/tmp1"
  assert_output ""
  refute [ -e "$HOME/$APP_NAME" ]
}

@test "Ctrl-C while the uninstall rewrites handlers.json leaves no temporary file beside it, and says it was interrupted" {
  STUBS="" e2e_run_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp1"
  assert_success
  local handlers uninstall_pid
  handlers=$(find "$HOME/.mozilla/firefox" -name handlers.json | head -n 1)
  [[ -n $handlers ]] || fail "the test desktop has no handlers.json"
  # Held once jq has written the new content to the temporary file.
  e2e_hold_stub "$STUBS" chmod '--reference=*'
  set -m
  PATH="$STUBS:$PATH" "$HOME/$APP_NAME/uninstall" >/dev/null 2>"$BATS_TEST_TMPDIR/uninstall.err" 3>&- &
  uninstall_pid=$!
  set +m
  wait_for 600 test -e "$STUBS/ready" || fail "the uninstall never reached the rewrite of handlers.json"
  kill -INT -- "-$uninstall_pid"
  wait_for 100 e2e_exited "$uninstall_pid" || fail "the uninstall did not end"
  # Beside the notice of the running copy it ended, the one line.
  run grep -v "^Korvel's uninstall ends the running Korvel (PID [0-9, ]*)\$" "$BATS_TEST_TMPDIR/uninstall.err"
  assert_output "Korvel could not be uninstalled: the uninstall was interrupted"
  run find "${handlers%/*}" -name 'handlers.json.*'
  assert_output ""
  # Nothing of it went on in the background: the files, which go only after
  # the Firefox profiles, are all there a moment later.
  sleep 1
  assert [ -f "$HOME/$APP_NAME/install.log" ]
  assert [ -x "$HOME/$APP_NAME/uninstall" ]
}
