#!/usr/bin/env bats
# The package as a user at a terminal meets it, through a real
# pseudo-terminal where one is involved: the conventional options answered
# before anything happens, the share unpacked and copied on one line that
# updates in place, the closing line; and, where no terminal is, none of it.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'

setup() {
  e2e_require_package
  standin_start --root "$BATS_TEST_TMPDIR/desktop" --notifications
  DOWNLOADS=$BATS_TEST_TMPDIR/Downloads
  PACKAGE=$(e2e_package "$DOWNLOADS" "Korvel_installer_tok.lin")
}

teardown() {
  e2e_stop_apps
  standin_stop
}

# usage <name>: the package's usage text, naming the file as started.
usage() {
  printf '%s\n' "Usage: $1 [WORD...]" "" \
    "Installs Korvel for you in ~/Korvel and starts it; an earlier installation" \
    "is replaced and its settings are kept. To remove it, run ~/Korvel/uninstall." "" \
    "Options:" \
    "    -h, --help             - display this help and exit" \
    "    --version              - display the version and exit" \
    "    respect-unity-launcher - respect unity launcher icon state (default off)" \
    "    help                   - display the installer's help and exit" "" \
    "Other words reach Korvel as its arguments."
}

@test "-h, --help and --version answer at once with status 0, before anything is unpacked, changed or ended" {
  local version app before row args expected
  version=$(sed -n 's/^KORVEL_VERSION:STRING=//p' "$KORVEL_BUILD_DIR/CMakeCache.txt")
  assert [ -n "$version" ]
  e2e_install_download "$DOWNLOADS" first
  app=$(e2e_app_pids)
  before=$(e2e_snapshot "$HOME")
  local notified
  notified=$(standin_notifications | wc -l)
  local -a rows=(
    "-h|usage"
    "--help|usage"
    "--version|Korvel $version"
    "respect-unity-launcher --help|usage"
  )
  for row in "${rows[@]}"; do
    read -r -a args <<<"${row%%|*}"
    expected=${row#*|}
    [[ $expected != usage ]] || expected=$(usage ./Korvel_installer_tok.lin)
    e2e_run_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp" "${args[@]}"
    assert_success
    assert_output "$expected"
    assert_equal "$stderr" ""
  done
  run ls -A "$BATS_TEST_TMPDIR/tmp"
  assert_output ""
  assert_equal "$(e2e_app_pids)" "$app"
  assert_equal "$(e2e_snapshot "$HOME")" "$before"
  assert_equal "$(standin_notifications | wc -l)" "$notified"

  # Started by another name and from elsewhere, the usage names that.
  run --separate-stderr env -C "$BATS_TEST_TMPDIR" TMPDIR="$BATS_TEST_TMPDIR/tmp" \
    timeout 60 "$PACKAGE" --help
  assert_success
  assert_output "$(usage "$PACKAGE")"
}

@test "the bare word help still shows the installer's help, naming the file started" {
  e2e_run_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp" help
  assert_success
  assert_line --index 0 "Installing Korvel..."
  assert_line --index 1 "Usage: ./Korvel_installer_tok.lin <options>"
  refute [ -e "$HOME/Korvel" ]
}

@test "on a terminal the install shows the share unpacked, then copied, on one line, and ends with where Korvel went and how to remove it" {
  e2e_require_small_fs
  local notified screen
  notified=$(standin_notifications | wc -l)
  mkdir -p -- "$BATS_TEST_TMPDIR/tmp"
  screen=$BATS_TEST_TMPDIR/screen
  # A temporary directory on a file system of its own, as /tmp often is: the
  # application is copied from there, not moved.
  run e2e_on_terminal "$screen" "$KORVEL_SOURCE_DIR/tests/lib/small-fs" 64m "$BATS_TEST_TMPDIR/tmp" \
    env -C "$DOWNLOADS" TMPDIR="$BATS_TEST_TMPDIR/tmp" ./Korvel_installer_tok.lin
  assert_success
  wait_app_records 1
  # What the screen shows in the end: the banner and the closing line.
  run e2e_terminal_lines "$screen"
  assert_output "$(printf '%s\n' "Installing Korvel..." \
    "Korvel is installed in ~/Korvel; to remove it, run ~/Korvel/uninstall")"
  # On the way, the shares, each over the one before on the same line, in
  # order and never above 100.
  run bash -c 'tr "\r" "\n" <"$1" | sed -n "s/^\(Unpacking Korvel\|Copying Korvel to ~\/Korvel\)\.\.\. \([0-9]*\)%.*/\1 \2/p"' _ "$screen"
  assert_line --partial "Unpacking Korvel "
  assert_line --partial "Copying Korvel to ~/Korvel "
  local line phase last_phase="" share last=0
  for line in "${lines[@]}"; do
    phase=${line% *} share=${line##* }
    [[ $phase == "$last_phase" ]] || last=0
    ((share >= last && share <= 100)) || fail "share $share after $last: $line"
    [[ $last_phase != "Copying Korvel to ~/Korvel" || $phase == "$last_phase" ]] || fail "unpacking after copying"
    last_phase=$phase last=$share
  done
  assert_equal "$(standin_notifications | wc -l)" "$notified"
}

@test "without a terminal, standard error stays clean of progress and closing line" {
  e2e_run_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp"
  assert_success
  assert_output "Installing Korvel..."
  assert_equal "$stderr" ""
}
