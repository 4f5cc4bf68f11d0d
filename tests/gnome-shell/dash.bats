#!/usr/bin/env bats
# The built package under a real GNOME Shell, as a new user of a GNOME desktop
# meets it: the dash takes the pin after the user's own favourites, the shell
# finds the entry with its name and icon and starts it in ~/Korvel, and
# GLib's and GTK's launchers and xdg-open start it with a brenmoor: URL. A
# reinstall keeps the place the user gave the pin; the uninstall takes the pin
# out and leaves the other favourites in order, and the launchers then find no
# handler. What the dash holds is the shell's own answer (getFavorites(),
# which drops the entries it cannot resolve), not the setting. The outcome of
# an install shows as the shell's banner, and a long install's progress
# banner stays until then; only a failure stays in its message list. The
# uninstall's outcome shows as a banner too, and an outcome that comes while
# another banner is up (an earlier outcome's, another application's) shows
# as its banner once that one has gone.
#
# One shell serves the whole file (it takes a while to start with software
# rendering); each test starts from a home without the application.
# Runs in the root bookworm-gnome-shell: tests/matrix/run bookworm-gnome-shell
# tests/gnome-shell/dash.bats (ctest: tests/gnome-shell/dash).
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../e2e/e2e'
load 'session'

LINK='brenmoor:join?meeting=42'
# Two entries of the user's own, pinned before the install.
USER_APPS=(notes.desktop clock.desktop)

setup_file() {
  e2e_require_package
  gnome_shell_start "$BATS_FILE_TMPDIR/session" user_entries
}

teardown_file() {
  e2e_stop_apps
  gnome_shell_stop
}

setup() {
  DOWNLOADS=$BATS_TEST_TMPDIR/Downloads
  set_dash "${USER_APPS[@]}"
  wait_dash_settled
  run dash
  assert_output '["notes.desktop","clock.desktop"]'
}

teardown() {
  # A held install that the test left: let it go on to its end.
  if [[ -n ${LAUNCHER_PID-} ]] && ! e2e_exited "$LAUNCHER_PID"; then
    e2e_release_stub "$STUBS" || :
    e2e_wait_launcher "$LAUNCHER_PID" || :
  fi
  e2e_stop_apps
  [[ ! -d $HOME/.fonts ]] || chmod -R u+w -- "$HOME/.fonts"
  # What the user's "Clear" in the message list does to Korvel's.
  gnome_shell_eval "Main.messageTray.getSources().filter(source => source.title == '$APP_NAME')
    .forEach(source => source.destroy())" >/dev/null || :
  if [[ -x $HOME/$APP_NAME/uninstall ]]; then
    timeout 300 "$HOME/$APP_NAME/uninstall" >/dev/null 2>&1 || :
  fi
  e2e_stop_apps
}

# user_entries: the menu entries of the user's own two applications.
user_entries() {
  local dir=$HOME/.local/share/applications name
  mkdir -p -- "$dir"
  for name in "${USER_APPS[@]}"; do
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=true\nIcon=text-x-generic\n' \
      "${name%.desktop}" >"$dir/$name"
  done
}

# install_package <token>: runs the package as a download would be run, and
# waits until the application it starts has recorded its start.
install_package() {
  e2e_install_download "$DOWNLOADS" "$1"
}

set_dash() { # <desktop-file-name>...: the user's favourites, as GNOME's settings store them
  local IFS=,
  local -a quoted=("${@/#/\'}")
  gsettings set org.gnome.shell favorite-apps "[${quoted[*]/%/\'}]"
}

# dash: the favourites that the shell's dash shows, by desktop file name, as
# a JSON list.
dash() {
  gnome_shell_ui_eval appFavorites 'm.getAppFavorites().getFavorites().map(app => app.get_id())'
}

# stored_dash: the stored favourites, as the same JSON list.
stored_dash() {
  gsettings get org.gnome.shell favorite-apps | tr "'" '"' | sed 's/^@as //' | jq -c .
}

# wait_dash_settled: waits up to 10 s until the shell has taken in the stored
# favourites: a change reaches it through dconf a moment after it is stored.
wait_dash_settled() {
  wait_for 100 dash_settled && return 0
  echo "wait_dash_settled: the dash shows $(dash), the settings hold $(stored_dash)" >&2
  return 1
}

dash_settled() {
  local shown stored
  shown=$(dash) && stored=$(stored_dash) && [[ $shown == "$stored" ]]
}

# move_in_dash <position>: moves Korvel's pin as a drag in the dash does,
# once the dash shows it. The shell finds a new menu entry a moment after it
# is written; a move before that finds no such application and does nothing.
move_in_dash() {
  wait_dash_settled
  run dash
  assert_output --partial '"Korvel.desktop"'
  run gnome_shell_ui_eval appFavorites "m.getAppFavorites().moveFavoriteToPos('$DESKTOP_FILE', $1)"
  assert_success
}

# korvel_in_shell: what Shell.AppSystem knows of Korvel.desktop, its name and
# icon, as JSON; null when it knows no such application.
korvel_in_shell() {
  gnome_shell_eval "(() => {
    const app = Shell.AppSystem.get_default().lookup_app('$DESKTOP_FILE');
    const icon = app ? app.get_app_info().get_icon() : null;
    return app ? { name: app.get_name(), icon: icon ? icon.to_string() : null } : null;
  })()"
}

shell_forgot_korvel() {
  [[ $(korvel_in_shell) == null ]]
}

shell_knows_korvel() {
  local known
  known=$(korvel_in_shell) && [[ $known != null ]]
}

# app_dir_json: the application directory as the application reports its
# working directory.
app_dir_json() {
  jq -cn --arg dir "$(readlink -f -- "$HOME/$APP_NAME")" '$dir'
}

# launch <launcher>: starts the brenmoor: link, or the entry with it, the way
# the launcher does, from the root directory rather than the application's,
# and prints what the launcher said. The application inherits the launcher's
# output, so that goes to a file: through a pipe, bats would wait for the
# application to end.
launch() {
  local out=$BATS_TEST_TMPDIR/launch.out status=0
  local -a command
  case $1 in
    gio-open) command=(gio open "$LINK") ;;
    gio-launch) command=(gio launch "$HOME/.local/share/applications/$DESKTOP_FILE" "$LINK") ;;
    gtk-launch) command=(gtk-launch "$DESKTOP_FILE" "$LINK") ;;
    xdg-open) command=(xdg-open "$LINK") ;;
  esac
  (cd / && timeout 60 "${command[@]}") </dev/null >"$out" 2>&1 3>&- || status=$?
  cat -- "$out"
  return "$status"
}

LAUNCHERS=(gio-open gio-launch gtk-launch xdg-open)

banner_is() { # <title>: the shell shows that notification as its banner
  [[ $(gnome_shell_banner) == "\"$1\"" ]]
}

# banner_gone_with_user: the banner has gone, the user moving meanwhile.
banner_gone_with_user() {
  gnome_shell_user_active && [[ $(gnome_shell_banner) == null ]]
}

# banner_is_with_user <title>: the shell shows that notification as its
# banner, the user moving meanwhile, so that a banner before it goes.
banner_is_with_user() {
  gnome_shell_user_active && banner_is "$1"
}

# other_banner <title>: another application's notification (one the shell
# knows no entry of, which stays however its sender leaves), shown as the
# banner while the user is idle, which keeps it up until the user moves.
other_banner() {
  sleep 1.5
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.Notifications.Notify Weather "uint32 0" "" "$1" "" '@as []' '{}' "int32 -1" >/dev/null
  wait_for 50 banner_is "$1" || fail "the shell shows $(gnome_shell_banner) in place of $1"
}

# banner_shot <name>: once the banner has slid in, takes the screen as the
# user sees it (KORVEL_TEST_OUTPUT/gnome-shell-MAJOR-<name>.png, for a reader)
# and the part where the banner stands, and notes that place.
banner_shot() {
  local shots=${KORVEL_TEST_OUTPUT:-$BATS_TEST_TMPDIR} area
  wait_for 50 gnome_shell_banner_settled || fail "the banner did not settle"
  area=$(gnome_shell_banner_area)
  printf '%s\n' "$area" >"$BATS_TEST_TMPDIR/$1.area"
  gnome_shell_screenshot "$shots/gnome-shell-$GNOME_SHELL_MAJOR-$1.png"
  # shellcheck disable=SC2086 # the area is four numbers
  gnome_shell_screenshot "$BATS_TEST_TMPDIR/$1.png" $area
}

# banner_was_on_screen <name>: the place where banner_shot saw the banner,
# now that the banner has gone, shows other pixels than it did then: the
# banner was drawn there.
banner_was_on_screen() {
  local area
  area=$(<"$BATS_TEST_TMPDIR/$1.area")
  # shellcheck disable=SC2086 # the area is four numbers
  gnome_shell_screenshot "$BATS_TEST_TMPDIR/$1-after.png" $area
  gnome_shell_images_differ "$BATS_TEST_TMPDIR/$1.png" "$BATS_TEST_TMPDIR/$1-after.png"
}

# no_sender: no process of the user's stays on the bus for a notification of
# Korvel's (the launcher as its sender, or the copy of it that holds on).
no_sender() {
  ! pgrep -u "$(id -u)" -f -- '^korvel-notification-(sender|holder) ' >/dev/null
}

# korvel_messages: the titles of Korvel's notifications in the message list,
# as a JSON list.
korvel_messages() {
  gnome_shell_messages | jq -c 'map(select(test("Korvel")))'
}

@test "after the install the dash holds the pin after the user's own, and the shell shows Korvel and starts it in ~/Korvel" {
  install_package dash-token
  e2e_stop_apps
  wait_dash_settled
  run dash
  assert_output '["notes.desktop","clock.desktop","Korvel.desktop"]'

  wait_for 100 shell_knows_korvel
  run korvel_in_shell
  assert_output '{"name":"Korvel","icon":"Brenmoor"}'
  # Where the icon theme looks for it: the user's hicolor theme.
  assert [ -f "$HOME/.local/share/icons/hicolor/48x48/apps/Brenmoor.png" ]

  local records
  records=$(app_records)
  run gnome_shell_eval "Shell.AppSystem.get_default().lookup_app('$DESKTOP_FILE').activate()"
  assert_success
  wait_app_records $((records + 1))
  run e2e_log_line -1
  assert_output "{\"args\":[],\"cwd\":$(app_dir_json)}"
  e2e_wait_app_count 1
}

@test "after the install gio open, gio launch, gtk-launch and xdg-open start Korvel with the URL in ~/Korvel" {
  install_package launch-token
  e2e_stop_apps
  local launcher records
  for launcher in "${LAUNCHERS[@]}"; do
    records=$(app_records)
    run launch "$launcher"
    assert_success
    wait_app_records $((records + 1)) || fail "$launcher started nothing: $output"
    run e2e_log_line -1
    assert_output "{\"args\":[\"$LINK\"],\"cwd\":$(app_dir_json)}"
    e2e_stop_apps
  done
}

@test "a reinstall keeps the pin where the user moved it in the dash" {
  install_package first-token
  move_in_dash 1
  wait_dash_settled
  run dash
  assert_output '["notes.desktop","Korvel.desktop","clock.desktop"]'

  install_package second-token
  wait_dash_settled
  run dash
  assert_output '["notes.desktop","Korvel.desktop","clock.desktop"]'
}

@test "after the uninstall the dash keeps only the user's own in order, the shell forgets Korvel and no launcher finds a handler" {
  install_package gone-token
  move_in_dash 1
  wait_dash_settled
  wait_for 100 shell_knows_korvel
  e2e_stop_apps

  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  wait_dash_settled
  run dash
  assert_output '["notes.desktop","clock.desktop"]'
  run stored_dash
  assert_output '["notes.desktop","clock.desktop"]'
  wait_for 100 shell_forgot_korvel || fail "the shell still knows $(korvel_in_shell)"

  # GIO knows no application for the scheme, neither as the default nor as
  # one that declares it.
  run gio mime "x-scheme-handler/$SCHEME"
  # shellcheck disable=SC1111 # GIO quotes the type typographically
  assert_output "No default applications for “x-scheme-handler/$SCHEME”"
  # What each launcher answers: GIO's words for a scheme that nobody handles
  # (xdg-open hands the URL to gio open), or no entry to start. GIO closes
  # the quote around the entry's path with an opening one in GLib 2.74 and
  # 2.84 (Debian 12, 13), with a closing one in 2.90 (Debian testing).
  local -A refusal=(
    [gio-open]="gio: $LINK: Operation not supported"
    [gio-launch]="$DESKTOP_FILE’: No such file or directory"
    [gtk-launch]="gtk-launch: no such application $DESKTOP_FILE"
    [xdg-open]="gio: $LINK: Operation not supported"
  )
  local launcher records
  records=$(app_records)
  for launcher in "${LAUNCHERS[@]}"; do
    run launch "$launcher"
    assert_failure
    output=${output//‘:/’:}
    assert_output --partial "${refusal[$launcher]}"
  done
  assert_equal "$(app_records)" "$records"
  run e2e_app_pids
  assert_output ""
}

@test "the outcome of an install and of a reinstall shows as a banner, and no Korvel notification stays" {
  wait_for 200 banner_gone_with_user || fail "the shell shows $(gnome_shell_banner) before the install"
  local run
  for run in first second; do
    install_package "$run-banner"
    wait_for 100 banner_is "Korvel is installed" || fail "the banner shows $(gnome_shell_banner)"
    banner_shot "$run-outcome"
    e2e_stop_apps
    wait_for 200 banner_gone_with_user || fail "the banner still shows $(gnome_shell_banner)"
    banner_was_on_screen "$run-outcome" || fail "the $run install's banner was not on the screen"
    wait_for 50 no_sender || fail "a sender stays after the outcome has gone: $(pgrep -a -f -- "^korvel-notification-(sender|holder) ")"
  done
  run korvel_messages
  assert_output '[]'
}

@test "an install longer than the shell's time for a banner keeps its progress notification up, the user active, until the outcome shows" {
  local package moves
  wait_for 200 banner_gone_with_user || fail "the shell shows $(gnome_shell_banner) before the install"
  # Held where it registers its menu entry, as long as a large release's
  # install on a slow machine.
  STUBS=$BATS_TEST_TMPDIR/stubs
  e2e_hold_stub "$STUBS" xdg-desktop-menu 'install *'
  package=$(e2e_package "$DOWNLOADS" Korvel_installer_slow-token.lin)
  e2e_start_package "$package" "$BATS_TEST_TMPDIR/tmp-slow" "$BATS_TEST_TMPDIR/slow"
  wait_for 600 test -e "$STUBS/ready" ||
    fail "the install never registered its menu entry: $(cat -- "$BATS_TEST_TMPDIR/slow.stderr")"
  # The user at the machine: the shell hides a banner a few seconds after it
  # came once the user is active, unless it is critical, and keeps it in the
  # message list unless it is transient.
  for ((moves = 0; moves < 60; moves++)); do
    gnome_shell_user_active
    sleep 0.2
  done
  if banner_is "Installing Korvel..."; then
    banner_shot progress
  else
    run korvel_messages
    assert_output --partial '"Installing Korvel..."'
    gnome_shell_screenshot "${KORVEL_TEST_OUTPUT:-$BATS_TEST_TMPDIR}/gnome-shell-$GNOME_SHELL_MAJOR-progress.png"
  fi
  e2e_release_stub "$STUBS"
  e2e_wait_launcher "$LAUNCHER_PID"
  assert_equal "$LAUNCHER_STATUS" 0
  wait_for 100 banner_is "Korvel is installed" || fail "the banner shows $(gnome_shell_banner)"
  banner_shot slow-outcome
}

@test "after a long install, the next install's outcome and the uninstall's show as banners, and each sender leaves with its own" {
  # The banner of the long install's uninstall, which its teardown ran, may
  # still be up: it goes once the user moves, and this outcome follows.
  install_package popup-token
  wait_for 150 banner_is_with_user "Korvel is installed" || fail "the banner shows $(gnome_shell_banner)"
  e2e_stop_apps
  wait_for 200 banner_gone_with_user || fail "the banner still shows $(gnome_shell_banner)"
  wait_for 50 no_sender || fail "a sender stays after the outcome has gone: $(pgrep -a -f -- "^korvel-notification-(sender|holder) ")"
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  wait_for 100 banner_is "Korvel is uninstalled" || fail "the banner shows $(gnome_shell_banner)"
  banner_shot uninstalled
  wait_for 200 banner_gone_with_user || fail "the banner still shows $(gnome_shell_banner)"
  banner_was_on_screen uninstalled || fail "the uninstall's banner was not on the screen"
  wait_for 50 no_sender || fail "a sender stays after the outcome has gone: $(pgrep -a -f -- "^korvel-notification-(sender|holder) ")"
  run korvel_messages
  assert_output '[]'
}

@test "an outcome that comes while another application's banner is up shows as a banner once that one has gone, the uninstall's too" {
  wait_for 200 banner_gone_with_user || fail "the shell shows $(gnome_shell_banner) before the install"
  other_banner "Rain at noon"
  install_package queued-token
  # Queued behind the other one while the user is idle.
  run gnome_shell_banner
  assert_output '"Rain at noon"'
  wait_for 150 banner_is_with_user "Korvel is installed" || fail "the banner shows $(gnome_shell_banner)"
  e2e_stop_apps
  wait_for 200 banner_gone_with_user || fail "the banner still shows $(gnome_shell_banner)"
  wait_for 50 no_sender || fail "a sender stays after the outcome has gone: $(pgrep -a -f -- "^korvel-notification-(sender|holder) ")"

  other_banner "Sun at four"
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  run gnome_shell_banner
  assert_output '"Sun at four"'
  wait_for 150 banner_is_with_user "Korvel is uninstalled" || fail "the banner shows $(gnome_shell_banner)"
  wait_for 200 banner_gone_with_user || fail "the banner still shows $(gnome_shell_banner)"
  wait_for 50 no_sender || fail "a sender stays after the outcome has gone: $(pgrep -a -f -- "^korvel-notification-(sender|holder) ")"
  run korvel_messages
  assert_output '[]'
}

@test "a failure shows as a banner and stays in the message list until dismissed" {
  local failure="Korvel could not be installed: could not copy the fonts to ~/.fonts" package
  wait_for 200 banner_gone_with_user || fail "the shell shows $(gnome_shell_banner) before the install"
  # A part of the home the install cannot write: the fonts that the earlier
  # tests' installs left, and their directory.
  mkdir -p -- "$HOME/.fonts"
  chmod -R a-w -- "$HOME/.fonts"
  package=$(e2e_package "$DOWNLOADS" Korvel_installer_fail-token.lin)
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp-fail"
  assert_failure
  wait_for 100 banner_is "$failure" || fail "the banner shows $(gnome_shell_banner)"
  # A critical banner stays however long the user is active.
  local moves
  for ((moves = 0; moves < 30; moves++)); do
    gnome_shell_user_active
    sleep 0.2
  done
  run gnome_shell_banner
  assert_output "\"$failure\""
  banner_shot failure
  run korvel_messages
  assert_output "[\"$failure\"]"

  # The message list, opened, shows it; dismissed from there, it goes.
  run gnome_shell_eval 'Main.panel.closeCalendar(), Main.panel.statusArea.dateMenu.menu.open(), true'
  assert_success
  sleep 1
  gnome_shell_screenshot "${KORVEL_TEST_OUTPUT:-$BATS_TEST_TMPDIR}/gnome-shell-$GNOME_SHELL_MAJOR-failure-in-list.png"
  run gnome_shell_eval "Main.messageTray.getSources().filter(source => source.title == '$APP_NAME')
    .forEach(source => source.notifications.forEach(n => n.destroy())), Main.panel.closeCalendar(), true"
  assert_success
  wait_for 100 banner_gone_with_user || fail "the banner still shows $(gnome_shell_banner)"
  banner_was_on_screen failure || fail "the failure's banner was not on the screen"
  run korvel_messages
  assert_output '[]'
  wait_for 50 no_sender || fail "a sender stays after the failure was dismissed: $(pgrep -a -f -- "^korvel-notification-(sender|holder) ")"
}
