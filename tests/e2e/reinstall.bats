#!/usr/bin/env bats
# A second install over a running first one, end to end: the earlier
# installation's own uninstaller ends the application and removes it, the
# settings and the launcher pin survive, and the new application starts.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'

# Settings files the application writes, which a reinstall must keep.
SETTINGS=(Korvel.json disable_update calls.log)

setup() {
  e2e_require_package
  standin_start --root "$BATS_TEST_TMPDIR/desktop"
  DOWNLOADS=$BATS_TEST_TMPDIR/Downloads
}

teardown() {
  e2e_stop_apps
  standin_stop
}

# install_first <token>: the first install, its application up and settings written.
install_first() {
  local package
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_$1.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp1"
  assert_success
  wait_app_records 1
  e2e_wait_app_count 1
  local name
  for name in "${SETTINGS[@]}"; do
    printf 'setting %s\n' "$name" >"$HOME/.korvel/$name"
  done
}

# is_pinned: succeeds when the Unity launcher favourites hold the application.
is_pinned() {
  [[ $(gsettings get com.canonical.Unity.Launcher favorites) == *"'application://$DESKTOP_FILE'"* ]]
}

@test "a second install ends the running application, keeps settings and pin, and starts the new one" {
  install_first first-token
  local old_pid old_log
  old_pid=$(e2e_app_pids)
  old_log=$(cat "$HOME/$APP_NAME/install.log")
  assert is_pinned

  local package
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_second-token.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp2"
  assert_success
  assert_output --partial "Installing Korvel..."
  wait_app_records 2

  assert e2e_wait_gone "$old_pid"
  e2e_wait_app_count 1
  run e2e_app_args "$(e2e_app_pids)"
  assert_output '["-st","second-token"]'
  run e2e_log_line 2
  assert_output --partial '"args":["-st","second-token"]'

  local name
  for name in "${SETTINGS[@]}"; do
    run cat "$HOME/.korvel/$name"
    assert_output "setting $name"
  done
  assert [ -f "$HOME/.korvel/launcher" ]
  assert is_pinned
  run cat "$HOME/$APP_NAME/install.log"
  assert_output "$old_log"
  run xdg-mime query default "x-scheme-handler/$SCHEME"
  assert_output "$DESKTOP_FILE"
  assert [ -f "$XDG_DATA_HOME/applications/$DESKTOP_FILE" ]
  run ls -A "$BATS_TEST_TMPDIR/tmp2"
  assert_output ""
}

@test "a user's unpin survives a second install given respect-unity-launcher" {
  install_first first-token
  gdbus call --session --dest com.canonical.Unity.Launcher --object-path /com/canonical/Unity/Launcher \
    --method com.canonical.Unity.Launcher.UpdateLauncherIconFavoriteState \
    "application://$DESKTOP_FILE" false >/dev/null
  refute is_pinned

  local package
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_ignored.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp2" -st second-token respect-unity-launcher
  assert_success
  wait_app_records 2

  refute is_pinned
  assert [ -f "$HOME/.korvel/launcher" ]
  e2e_wait_app_count 1
  run e2e_app_args "$(e2e_app_pids)"
  assert_output '["-st","second-token"]'
}

@test "after a sound file was deleted, a second install and the uninstall leave no ~/Korvel behind" {
  install_first first-token
  local sounds
  sounds=("$HOME/$APP_NAME/resources/"*.wav)
  assert [ "${#sounds[@]}" -gt 1 ]
  rm -- "${sounds[1]}"

  local package
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_second-token.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp2"
  assert_success
  wait_app_records 2
  # The earlier uninstaller finished: the new log lists the directories again.
  run head -n 1 "$HOME/$APP_NAME/install.log"
  assert_output "$(readlink -f -- "$HOME")/$APP_NAME"

  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  assert [ ! -e "$HOME/$APP_NAME" ]
}

# The user moved the pinned icon between two of their own items; each case
# is a launcher: the Unity launcher (whose call only appends, and whose key
# gets the icon moved back), and GNOME Shell's dash where its schema is
# installed (the distribution matrix's root file systems have none).
@test "a reinstall keeps the pinned icon where the user put it, on the dash and the Unity launcher" {
  local launcher prefix current
  local -a moved launchers=(unity)
  [[ ! -f $KORVEL_GNOME_SHELL_SCHEMA ]] || launchers+=(dash)
  for launcher in "${launchers[@]}"; do
    standin_stop
    if [[ $launcher == dash ]]; then
      standin_start --root "$BATS_TEST_TMPDIR/$launcher" --gnome-shell --no-unity --no-firefox
      prefix=""
    else
      standin_start --root "$BATS_TEST_TMPDIR/$launcher" --no-firefox
      prefix=application://
    fi
    install_first "first-$launcher"
    moved=("${prefix}a.desktop" "${prefix}$DESKTOP_FILE" "${prefix}b.desktop")
    if [[ $launcher == dash ]]; then
      standin_set_dash_favorites "${moved[@]}"
    else
      standin_set_favorites "${moved[@]}"
    fi

    local package
    package=$(e2e_package "$DOWNLOADS" "Korvel_installer_second-$launcher.lin")
    e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp-$launcher"
    assert_success
    wait_app_records 2

    if [[ $launcher == dash ]]; then
      current=$(standin_dash_favorites)
    else
      current=$(standin_favorites)
    fi
    assert_equal "$current" "['${moved[0]}', '${moved[1]}', '${moved[2]}']"
    e2e_stop_apps
  done
}
