#!/usr/bin/env bats
# Crash points: a first install, a reinstall and an uninstall, each started in
# a session of its own and ended at once with everything in that session
# (SIGKILL, as a desktop session that is logged out hard or a machine that
# goes down ends them), at moments spread over the run, and each followed by
# an install and an uninstall. Those two must succeed, and leave the home as
# it was before the first install, but for what stays on purpose (icons,
# fonts, the applications directory), and nothing in the temporary
# directory: no payload file, no extraction directory. The moments are
# fractions of the time a whole run of the same kind takes on this machine,
# so that they fall throughout it, however fast the machine is; moments
# that a spread can miss, inside an uninstall's cleaning of the desktop's
# lists and as its walk reaches the uninstaller's own files, are held by a
# stand-in command instead.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'
load 'home-listing'

# How many moments each kind of run is ended at.
MOMENTS=8

setup() {
  PACKAGE=$(e2e_package "$BATS_TEST_TMPDIR/Downloads" "Korvel_installer_crash.lin")
  TMP=$BATS_TEST_TMPDIR/tmp
  STUBS=""
}

teardown() {
  e2e_stop_apps
  standin_stop
}

# fresh_home: a new home and GNOME desktop (the dash, no Compiz, whose
# setting stays on purpose), and an empty temporary directory.
fresh_home() {
  e2e_stop_apps
  standin_stop
  rm -rf -- "$BATS_TEST_TMPDIR/desktop" "$TMP"
  mkdir -p -- "$TMP"
  standin_start --root "$BATS_TEST_TMPDIR/desktop" --gnome-shell --no-unity --no-compiz --no-firefox
}

# install_ok: the package, run as usual, installs.
install_ok() {
  e2e_run_package "$PACKAGE" "$TMP"
  assert_success
}

# uninstall_ok: the installed uninstaller removes the installation.
uninstall_ok() {
  run --separate-stderr env TMPDIR="$TMP" timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
}

# run_command <first-install|reinstall|uninstall>: the command of a run of
# that kind.
run_command() {
  case $1 in
    uninstall) printf '%s\n' "$HOME/$APP_NAME/uninstall" ;;
    first-install | reinstall) printf '%s\n' "$PACKAGE" ;;
  esac
}

# ms_taken <command>: runs the command as a crash run would, to the end, and
# prints the milliseconds it took.
ms_taken() {
  local start end
  start=$EPOCHREALTIME
  env -C "${1%/*}" TMPDIR="$TMP" timeout 300 "$1" >/dev/null 2>&1 3>&-
  end=$EPOCHREALTIME
  printf '%s\n' "$(((${end/./} - ${start/./}) / 1000))"
}

# crash_session <milliseconds | held> <command>: starts the command in a
# session of its own, in the download directory, with the stand-ins of
# STUBS first on PATH; after the milliseconds, or once a stand-in holds it,
# kills every process of that session, until none is left.
crash_session() {
  local when=$1 command=$2 sid
  setsid env -C "${command%/*}" TMPDIR="$TMP" PATH="${STUBS:+$STUBS:}$PATH" \
    "$command" >"$BATS_TEST_TMPDIR/crash.stdout" 2>"$BATS_TEST_TMPDIR/crash.stderr" 3>&- &
  sid=$!
  if [[ $when == held ]]; then
    wait_for 600 test -e "$STUBS/ready" || fail "the run never reached the stand-in"
  else
    sleep "$((when / 1000)).$(printf '%03d' $((when % 1000)))"
  fi
  kill -s KILL -- "-$sid" 2>/dev/null || :
  wait "$sid" 2>/dev/null || :
  # What forked meanwhile, or left the group, is still in the session.
  while pkill -KILL -s "$sid" 2>/dev/null; do
    sleep 0.02
  done
}

# assert_recovered <listing>: an install and an uninstall after the crash
# succeed, leave the home as it was listed, the dash without Korvel, no
# application running and nothing in the temporary directory.
assert_recovered() {
  STUBS="" install_ok
  uninstall_ok
  assert_listing_as_before "$1"
  run standin_dash_favorites
  refute_output --partial "$DESKTOP_FILE"
  assert_equal "$(e2e_app_pids)" ""
  run ls -A -- "$TMP"
  assert_output ""
}

# crash_sweep <first-install|reinstall|uninstall>: ends a run of that kind at
# each moment and checks the recovery after it, in a fresh home each time.
crash_sweep() {
  local kind=$1 before taken moment command
  # Reruns of the kind were timed on a fresh home like the one each moment
  # starts from.
  fresh_home
  [[ $kind == first-install ]] || install_ok
  command=$(run_command "$kind")
  taken=$(ms_taken "$command")
  for ((moment = 1; moment <= MOMENTS; moment++)); do
    fresh_home
    before=$(home_listing)
    [[ $kind == first-install ]] || install_ok
    crash_session $((taken * moment / (MOMENTS + 1))) "$(run_command "$kind")"
    assert_recovered "$before"
  done
}

@test "a first install ended with its session at any moment leaves nothing after an install and an uninstall" {
  crash_sweep first-install
}

@test "a reinstall ended with its session at any moment leaves nothing after an install and an uninstall" {
  crash_sweep reinstall
}

@test "an uninstall ended with its session at any moment leaves nothing after an install and an uninstall" {
  crash_sweep uninstall
}

@test "an uninstall ended while it cleans the desktop's lists leaves the record to the next one" {
  fresh_home
  local before
  before=$(home_listing)
  install_ok
  STUBS=$BATS_TEST_TMPDIR/stubs
  # Held at the removal of the files that registering the entry made, the
  # stand-in menu among them.
  e2e_hold_stub "$STUBS" rm '-f -- *xdg-desktop-menu-dummy.menu*'
  crash_session held "$HOME/$APP_NAME/uninstall"
  assert [ -f "$HOME/$APP_NAME/desktop-files.before" ]
  assert_recovered "$before"
}

@test "a run ended at a moment a spread can miss leaves the uninstaller and the record to the next install" {
  local row kind pattern before
  # The walk as it reaches the uninstaller's own files, in an uninstall and
  # in a reinstall's (the next install runs an uninstaller that is left,
  # whose xdg-desktop-menu makes the stub menu anew); the running menus'
  # reload between making its .menu file and removing it.
  for row in "uninstall:-f -d -- *$APP_NAME/uninstall*" "reinstall:-f -d -- *$APP_NAME/uninstall*" \
    "first-install:-f -- *korvel-menu-reload.*.menu"; do
    kind=${row%%:*} pattern=${row#*:}
    fresh_home
    before=$(home_listing)
    [[ $kind == first-install ]] || install_ok
    STUBS=$BATS_TEST_TMPDIR/stubs-$kind
    e2e_hold_stub "$STUBS" rm "$pattern"
    crash_session held "$(run_command "$kind")"
    assert [ -f "$HOME/$APP_NAME/uninstall" ]
    assert [ -f "$HOME/$APP_NAME/desktop-files.before" ]
    assert_recovered "$before"
  done
}
