#!/usr/bin/env bats
# The installed uninstaller, end to end: after a real install from the package
# file, it ends the application and removes the installation, leaving the
# fonts, the icons and every file that was not the installer's.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'

# Files of the user's own, made before the install (.fonts, other menu
# entries, documents) and after it, while the application ran (in its
# directories).
FOREIGN_BEFORE=(.fonts/Foreign.ttf .local/share/applications/other.desktop Documents/notes.txt)
FOREIGN_AFTER=(Korvel/my-recording.wav Korvel/resources/custom.wav .korvel/contacts.db)

# What the uninstall leaves beside the foreign files, as extended regular
# expressions over `e2e_snapshot` lines: the fonts and the icons, which the
# uninstall keeps on purpose; the caches of fontconfig and the .uuid that
# fontconfig before 2.14 writes into each font directory. What xdg-utils made
# for the menu entry and the scheme (MIME lists, a stub menu, ~/.gnome/apps)
# goes with it.
LEFT_BY_DESIGN=(
  '^d \.fonts$' '^f \.fonts/OpenSans(Bold|Regular)\.ttf$'
  '^[df] \.local/share/icons(/|$)'
  '^[df] \.cache/fontconfig(/|$)' '^f \.fonts/\.uuid$'
)

setup() {
  e2e_require_package
  standin_start --root "$BATS_TEST_TMPDIR/desktop"
}

teardown() {
  e2e_stop_apps
  standin_stop
}

# plant <relative path>...: writes a foreign file (its path as its content).
plant() {
  local rel
  for rel in "$@"; do
    mkdir -p -- "$(dirname -- "$HOME/$rel")"
    printf 'foreign %s\n' "$rel" >"$HOME/$rel"
  done
}

@test "the installed uninstall leaves only the fonts, the icons and all foreign files" {
  plant "${FOREIGN_BEFORE[@]}"
  local package before
  package=$(e2e_package "$HOME/Downloads" "Korvel_installer_e2e-un.lin")
  before=$(e2e_snapshot "$HOME")

  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
  assert_success
  wait_app_records 1
  local app
  app=$(e2e_app_pids)
  plant "${FOREIGN_AFTER[@]}"
  printf '{}\n' >"$HOME/.korvel/Korvel.json"

  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  assert e2e_wait_gone "$app"

  # Nothing that was there before is gone, and what is new is on the list.
  local after rel line
  after=$(e2e_snapshot "$HOME")
  run comm -23 <(printf '%s\n' "$before") <(printf '%s\n' "$after")
  assert_output ""
  local -a unexpected=()
  while IFS= read -r line; do
    for rel in "${LEFT_BY_DESIGN[@]}"; do
      [[ $line =~ $rel ]] && continue 2
    done
    unexpected+=("$line")
  done < <(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after"))
  local expected
  expected=$(printf '%s\n' "d .korvel" "f .korvel/contacts.db" "d Korvel" \
    "f Korvel/my-recording.wav" "d Korvel/resources" "f Korvel/resources/custom.wav" | LC_ALL=C sort)
  run printf '%s\n' "${unexpected[@]}"
  assert_output "$expected"

  for rel in "${FOREIGN_BEFORE[@]}" "${FOREIGN_AFTER[@]}"; do
    run cat "$HOME/$rel"
    assert_output "foreign $rel"
  done
  run xdg-mime query default "x-scheme-handler/$SCHEME"
  assert_output ""
  # Versions of xdg-mime write their defaults to different lists, some of them
  # named after the desktop: none may keep the association.
  run bash -c 'find "$HOME" \( -name "*mimeapps.list" -o -name defaults.list -o -name mimeinfo.cache \) \
    -exec grep -l -e "^x-scheme-handler/$1=" {} +' _ "$SCHEME"
  assert_output ""
  run gsettings get com.canonical.Unity.Launcher favorites
  refute_output --partial "application://$DESKTOP_FILE"

  # The scheme left Firefox through the jq that the installation carries.
  local profile
  local -a profiles=()
  mapfile -t profiles < <(standin_firefox_profile_dirs)
  assert [ "${#profiles[@]}" -ge 1 ]
  for profile in "${profiles[@]}"; do
    run jq -c '.schemes | keys' "$profile/handlers.json"
    refute_output --partial '"brenmoor"'
    assert_output --partial '"web+brenmoor"'
  done
}

# notified <text>: succeeds once the test desktop's service was sent a
# notification of that summary.
notified() {
  standin_notifications | grep -qF -- "\"$1\""
}

# notifications_after <count>: the calls the service received after the
# first <count>.
notifications_after() {
  standin_notifications | tail -n "+$(($1 + 1))"
}

@test "the menu entry's \"Uninstall Korvel\", launched as a menu launches it, removes Korvel from a home with a blank and a quote and tells the desktop" {
  standin_stop
  standin_start --root "$BATS_TEST_TMPDIR/d2" --home "$BATS_TEST_TMPDIR/d2/Jo's home" --notifications
  local package entry app
  package=$(e2e_package "$HOME/Downloads" "Korvel_installer_e2e-action.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
  assert_success
  wait_app_records 1
  app=$(e2e_app_pids)
  entry=$XDG_DATA_HOME/applications/$DESKTOP_FILE
  run desktop-file-validate "$entry"
  assert_success
  refute_output --partial "error:"

  local before
  before=$(standin_notifications | wc -l)
  run e2e_launch_action "$entry" Uninstall
  assert_success
  assert_output "Uninstall Korvel"
  wait_for 300 notified "Korvel is uninstalled" || fail "no outcome: $(standin_notifications)"
  assert e2e_wait_gone "$app"
  refute [ -e "$HOME/$APP_NAME" ]
  refute [ -e "$entry" ]
  # The running Korvel was named before it was ended, and that notice gave
  # way to the outcome.
  run notifications_after "$before"
  assert_line --partial "\"Korvel's uninstall ends the running Korvel (PID $app)\""
  local outcome
  outcome=$(grep -F '"Korvel is uninstalled"' <<<"$output")
  assert_regex "$outcome" '"urgency": 1, .*"transient": True\} -1$'
  assert_equal "$(grep -c '^CloseNotification' <<<"$output")" 1
  run cat "$BATS_TEST_TMPDIR/action.stderr"
  assert_output "Korvel's uninstall ends the running Korvel (PID $app)"
}

@test "on a terminal the uninstall names the running Korvel, then ends with one line of what it removed and what it left; no notification" {
  standin_stop
  standin_start --root "$BATS_TEST_TMPDIR/d2" --notifications
  local package app row words expected before
  package=$(e2e_package "$HOME/Downloads" "Korvel_installer_e2e-tty.lin")
  local -a rows=(
    "|Korvel is uninstalled: removed ~/Korvel, its menu entry, its brenmoor: links and its settings in ~/.korvel; left the icons and fonts on purpose"
    "keep-settings|Korvel is uninstalled: removed ~/Korvel, its menu entry and its brenmoor: links; kept its settings in ~/.korvel; left the icons and fonts on purpose"
  )
  for row in "${rows[@]}"; do
    words=${row%%|*} expected=${row#*|}
    e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
    assert_success
    wait_for 100 test -n "$(e2e_app_pids)" || fail "Korvel did not start"
    app=$(e2e_app_pids)
    before=$(standin_notifications | wc -l)
    # shellcheck disable=SC2086 # no words or one
    run e2e_on_terminal "$BATS_TEST_TMPDIR/terminal" "$HOME/$APP_NAME/uninstall" $words
    assert_success
    run e2e_terminal_lines "$BATS_TEST_TMPDIR/terminal"
    assert_output "$(printf '%s\n' "Korvel's uninstall ends the running Korvel (PID $app)" "$expected")"
    assert e2e_wait_gone "$app"
    assert_equal "$(notifications_after "$before")" ""
  done
}

@test "an uninstall that fails without a terminal shows its reason on the desktop until dismissed" {
  standin_stop
  standin_start --root "$BATS_TEST_TMPDIR/d2" --notifications
  local package before
  package=$(e2e_package "$HOME/Downloads" "Korvel_installer_e2e-fail.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
  assert_success
  wait_app_records 1
  e2e_stop_apps
  rm -- "$HOME/$APP_NAME/install.log"
  before=$(standin_notifications | wc -l)
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_failure 1
  assert_equal "$stderr" "Korvel could not be uninstalled: $HOME/$APP_NAME/install.log is missing"
  run notifications_after "$before"
  # The one notification of the run: critical, without expiry.
  assert_output --regexp "^Notify .*\"Korvel could not be uninstalled: $HOME/$APP_NAME/install.log is missing\" .*\"urgency\": 2, [^}]*\} 0$"
}
