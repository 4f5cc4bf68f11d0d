# shellcheck shell=bash
# What the suites of this directory check in each desktop, as its user sees
# it: the outcome of an install pops up (on success and on a failure) and no
# more than it stands afterwards, the menu lists Korvel with its icon, the
# brenmoor: scheme starts it through the desktop's own openers, and after
# the uninstall none of it is left. Each suite (plasma.bats, cinnamon.bats,
# xfce.bats, mate.bats) starts its desktop once (session.bash) and names, in
# DESKTOP_OPENERS, the commands its users open links with.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

LINK='brenmoor:join?meeting=42'

desktops_setup_file() { # <desktop>
  e2e_require_package
  real_desktop_start "$1" "$BATS_FILE_TMPDIR/desktop"
}

desktops_teardown_file() {
  e2e_stop_apps
  real_desktop_stop
}

desktops_setup() {
  DOWNLOADS=$BATS_TEST_TMPDIR/Downloads
  real_desktop_notifications_watch
}

desktops_teardown() {
  real_desktop_screenshot "$BATS_TEST_NUMBER-end" >/dev/null || :
  # A held install that the test left: let it go on to its end.
  if [[ -n ${LAUNCHER_PID-} ]] && ! e2e_exited "$LAUNCHER_PID"; then
    e2e_release_stub "$SLOW_STUBS" || :
    e2e_wait_launcher "$LAUNCHER_PID" || :
  fi
  dismiss_standing
  e2e_stop_apps
  [[ ! -d $HOME/.fonts ]] || chmod -R u+w -- "$HOME/.fonts"
  if [[ -x $HOME/$APP_NAME/uninstall ]]; then
    timeout 300 "$HOME/$APP_NAME/uninstall" >/dev/null 2>&1 || :
  fi
  e2e_stop_apps
}

# dismiss_standing: closes every notification of this test that the server
# has not closed (a failure stays until dismissed), as the user's click on
# its close button would, so that the next test sees only its own.
dismiss_standing() {
  local id
  for id in $(real_desktop_notification_events | awk '
    $1 == "Notify" { shown[$NF] = 1 }
    $1 == "NotificationClosed" { delete shown[$2] }
    END { for (id in shown) print id }'); do
    gdbus call --session --timeout 5 --dest org.freedesktop.Notifications \
      --object-path /org/freedesktop/Notifications \
      --method org.freedesktop.Notifications.CloseNotification "uint32 $id" >/dev/null 2>&1 || :
  done
}

# install_package <token>: runs the package as a download started from a
# file manager would be (no terminal), and waits until the application it
# starts has recorded its start. What the desktop's tools say that tells the
# user nothing (xdg-mime's missing qtpaths on Plasma 6) is not passed on.
install_package() {
  e2e_install_download "$DOWNLOADS" "$1"
  [[ $stderr != *"not found"* ]] || fail "the install passed on a desktop tool's noise: $stderr"
}

# install_failing <token>: runs the package with ~/.fonts and the fonts in
# it read-only (an earlier install left them), a part of the home the
# install cannot write: it fails.
install_failing() {
  local package
  mkdir -p -- "$HOME/.fonts"
  chmod -R a-w -- "$HOME/.fonts"
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_$1.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp-$1"
  chmod -R u+w -- "$HOME/.fonts"
  assert_failure
}

# assert_outcome_told <summary> <expiry>: of the last install, the
# notification server received the progress notification, closed it when
# its sender asked, and then the outcome as a new notification (not as a
# replacement, which Plasma shows only in its history once the progress one
# has expired). The progress notification's updates in place, and a second
# call to close it, are left out.
assert_outcome_told() {
  local summary=$1 expiry=$2 progress
  run own_notification_events
  [[ ${lines[0]-} =~ ^Notify\ 0\ \"Installing\ Korvel...\"\ (-1|0)\ -\>\ ([0-9]+)$ ]] ||
    fail "no progress notification first: $output"
  progress=${BASH_REMATCH[2]}
  run awk -v progress="$progress" '$1 == "Notify" && $2 == progress { next }
    $1 == "CloseNotification" && $2 == progress && closes++ { next } { print }' <<<"$output"
  assert_line --index 1 "CloseNotification $progress"
  assert_line --index 2 "NotificationClosed $progress 3"
  assert_line --index 3 --regexp "^Notify 0 \"$summary\" $expiry -> [0-9]+$"
}

# notification_id <summary>: the id the server gave the last notification
# with that summary since the watch began.
notification_id() {
  own_notification_events | awk -v summary="\"$1\"" '$1 == "Notify" && index($0, " " summary " ") { id = $NF }
    END { print id }'
}

# own_notification_events: the notification events since the watch began,
# without the closing of notifications shown before it (an earlier
# install's outcome expiring meanwhile).
own_notification_events() {
  real_desktop_notification_events | awk '$1 == "Notify" { own[$NF] = 1 }
    $1 == "NotificationClosed" && !($2 in own) { next } { print }'
}

# assert_popup_shows <summary>: the desktop shows that notification as a
# popup now (within 10 s), and the screenshot of it is kept. Plasma, Xfce
# and MATE show popups as X windows of the notification type; where it is
# the only notification not closed, a popup there is that one's while the
# server has not closed it. Cinnamon says what it shows.
assert_popup_shows() {
  wait_for 100 popup_shows "$1" || fail "no popup of \"$1\" (popups: $(real_desktop_popups)," \
    "events: $(real_desktop_notification_events | tr '\n' ';'))"
  real_desktop_screenshot "$BATS_TEST_NUMBER-popup" >/dev/null
}

popup_shows() { # <summary>
  local id
  case $REAL_DESKTOP_NAME in
    cinnamon) [[ $(cinnamon_banner) == "\"$1\"" ]] ;;
    *)
      id=$(notification_id "$1")
      [[ -n $id && -n $(real_desktop_popups) ]] &&
        ! real_desktop_notification_events | grep -qx "NotificationClosed $id [0-9]*"
      ;;
  esac
}

# no_popup: the screen shows no notification popup (Cinnamon: no banner).
no_popup() {
  case $REAL_DESKTOP_NAME in
    cinnamon) [[ $(cinnamon_banner) == null ]] ;;
    *) [[ -z $(real_desktop_popups) ]] ;;
  esac
}

# start_slow_install <token>: starts the package as a download would be run
# (no terminal), held (e2e_hold_stub) where it registers its menu entry, and
# waits until it is held there, SLOW_INSTALL_HOLD seconds after which the
# test lets it go on (e2e_release_stub): an install as long as a large
# release's on a slow machine. Sets LAUNCHER_PID and SLOW_STUBS.
start_slow_install() {
  local package
  SLOW_STUBS=$BATS_TEST_TMPDIR/stubs
  e2e_hold_stub "$SLOW_STUBS" xdg-desktop-menu 'install *'
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_$1.lin")
  STUBS=$SLOW_STUBS e2e_start_package "$package" "$BATS_TEST_TMPDIR/tmp-$1" "$BATS_TEST_TMPDIR/$1"
  wait_for 600 test -e "$SLOW_STUBS/ready" ||
    fail "the install never registered its menu entry: $(cat -- "$BATS_TEST_TMPDIR/$1.stderr")"
}

# progress_shown: the desktop shows "Installing Korvel..." now: Plasma, Xfce
# and MATE as a popup, as long as it is up; Cinnamon as its banner, or, once
# that has gone as a banner that is not critical goes after a few seconds,
# in its notifications applet.
progress_shown() {
  local listed
  case $REAL_DESKTOP_NAME in
    cinnamon)
      [[ $(cinnamon_banner) == '"Installing Korvel..."' ]] && return 0
      listed=$(cinnamon_eval "imports.ui.appletManager.getRunningInstancesForUuid('notifications@cinnamon.org')[0]
        .notifications.filter(n => n.title == 'Installing Korvel...').length") && ((listed > 0))
      ;;
    *) popup_shows "Installing Korvel..." ;;
  esac
}

# The longest of the desktops' own times for a notification (Xfce's 10 s),
# with a margin: a held install outlasts each of them.
SLOW_INSTALL_HOLD=12

# assert_progress_up_until <summary>: of the last install, the server closed
# the progress notification neither by its own time (reason 1) nor for
# another cause before the outcome <summary> came: only when its sender
# asked, or the outcome took its place.
assert_progress_up_until() {
  local events verdict
  events=$(own_notification_events)
  verdict=$(awk -v outcome="\"$1\"" '
    $1 == "Notify" && progress == "" && index($0, " \"Installing Korvel...\" ") { progress = $NF; next }
    progress == "" { next }
    $1 == "Notify" && index($0, " " outcome " ") { told = 1; exit }
    $1 == "CloseNotification" && $2 == progress { asked = 1 }
    $1 == "NotificationClosed" && $2 == progress && !($3 == 3 && asked) { print "closed before the outcome (" $0 ")" }
    END {
      if (progress == "") print "no progress notification"
      else if (!told) print "no outcome"
    }' <<<"$events")
  [[ -z $verdict ]] || fail "the progress notification: $verdict; events: $(tr '\n' ';' <<<"$events")"
}

# korvel_in_history: how many of Korvel's notifications the desktop keeps in
# its history where it has one to ask: Cinnamon's notifications applet (which
# leaves out transient ones). Plasma's history has no interface outside its
# applet, Xfce keeps one only when its log is turned on (off by default), and
# MATE has none; there the closed progress notification and a transient
# outcome leave nothing, as measured.
korvel_in_history() {
  case $REAL_DESKTOP_NAME in
    cinnamon)
      cinnamon_eval "(() => {
        const applet = imports.ui.appletManager.getRunningInstancesForUuid('notifications@cinnamon.org')[0];
        return applet.notifications.filter(n => n.title.includes('Korvel')).length;
      })()"
      ;;
    *) echo 0 ;;
  esac
}

# menu_lists_korvel: the desktop's menu has Korvel with its name and icon.
menu_lists_korvel() {
  [[ $(menu_korvel) == "Korvel Brenmoor" ]]
}

menu_forgot_korvel() {
  [[ -z $(menu_korvel) ]]
}

# menu_korvel: "NAME ICON" of Korvel's entry as the desktop's menu has it,
# nothing when it has none. Plasma: what KService's database (ksycoca, which
# kded rebuilds when an applications directory changes) gives Kickoff, and
# the Internet category of its applications:/ view (on Plasma 6, which has no
# trader client, the view's own item); Cinnamon: the running menu applet's
# own buttons; Xfce and MATE: their menu libraries, which their panels' menus
# read.
menu_korvel() {
  case $REAL_DESKTOP_NAME:${KDE_SESSION_VERSION-} in
    plasma:5)
      kioclient5 ls applications:/Internet/ 2>/dev/null | grep -qx Korvel || return 0
      ktraderclient5 --servicetype Application --constraint "DesktopEntryName == 'Korvel'" 2>/dev/null |
        sed -n "s/^Name : '\(.*\)'$/\1/p; s/^Icon : '\(.*\)'$/\1/p" | paste -sd ' '
      ;;
    plasma:*)
      kioclient ls applications:/Internet/ 2>/dev/null | grep -qx Korvel || return 0
      kioclient stat applications:/Internet/Korvel 2>/dev/null |
        sed -n 's/^NAME  *//p; s/^ICON_NAME  *//p' | paste -sd ' '
      ;;
    cinnamon:*)
      cinnamon_eval "(() => {
        const menu = imports.ui.appletManager.getRunningInstancesForUuid('menu@cinnamon.org')[0];
        const button = menu._applicationsButtons.find(b => b.app.get_id() == '$DESKTOP_FILE');
        return button ? button.app.get_name() + ' ' + button.app.get_app_info().get_icon().to_string() : '';
      })()" | tr -d '"'
      ;;
    *)
      /usr/bin/python3 "$BATS_TEST_DIRNAME/menu-entries.py" "$REAL_DESKTOP_NAME" |
        awk -F '\t' -v id="$DESKTOP_FILE" '$1 == id { print $2 " " $3 }'
      ;;
  esac
}

# open_link <opener>...: opens the brenmoor: link with the opener, from the
# root directory rather than the application's, bounded; the application
# inherits the opener's output, so that goes to a file (through a pipe, bats
# would wait for the application to end).
open_link() {
  (cd / && timeout 20 "$@" "$LINK") </dev/null >"$BATS_TEST_TMPDIR/open.out" 2>&1 3>&-
}

# app_dir_json: the application directory as the application reports its
# working directory.
app_dir_json() {
  jq -cn --arg dir "$(readlink -f -- "$HOME/$APP_NAME")" '$dir'
}

# The checks, each a test of every suite.

check_success_pops_up() {
  local run
  for run in first second; do
    real_desktop_notifications_watch
    install_package "$run-token"
    assert_outcome_told "Korvel is installed" -1
    assert_popup_shows "Korvel is installed"
    e2e_stop_apps
  done
  run korvel_in_history
  assert_output 0
}

check_failure_pops_up_and_stays() {
  install_failing fail-token
  assert_outcome_told "Korvel could not be installed: could not copy the fonts to ~/.fonts" 0
  assert_popup_shows "Korvel could not be installed: could not copy the fonts to ~/.fonts"
  # Longer than any of the desktops' own times for a notification (Plasma
  # 5 s, MATE 7 s, Xfce 10 s): a failure stays until the user dismisses it.
  sleep 11
  run popup_shows "Korvel could not be installed: could not copy the fonts to ~/.fonts"
  assert_success
  run korvel_in_history
  assert [ "$output" -le 1 ]
}

# check_progress_stays_until_outcome: an install that outlasts the desktop's
# own time for a notification keeps its progress notification on the screen
# until the outcome comes, which then pops up.
check_progress_stays_until_outcome() {
  wait_for 150 no_popup || fail "popups before the install: $(real_desktop_popups)"
  start_slow_install slow-token
  sleep "$SLOW_INSTALL_HOLD"
  wait_for 100 progress_shown || fail "\"Installing Korvel...\" is not shown (popups: $(real_desktop_popups)," \
    "events: $(real_desktop_notification_events | tr '\n' ';'))"
  real_desktop_screenshot "$BATS_TEST_NUMBER-progress" >/dev/null
  e2e_release_stub "$SLOW_STUBS"
  e2e_wait_launcher "$LAUNCHER_PID"
  assert_equal "$LAUNCHER_STATUS" 0
  assert_progress_up_until "Korvel is installed"
  assert_popup_shows "Korvel is installed"
}

# check_uninstall_pops_up: the uninstall run without a terminal tells its
# outcome as a popup, once the install's has gone, and the popup goes by
# itself. Each is left to go by itself: Cinnamon 5.6, told to close the
# uninstall's while it shows it, ends up spinning in its garbage collector.
check_uninstall_pops_up() {
  install_package popup-token
  e2e_stop_apps
  wait_for 150 no_popup || fail "the install's popup stays: $(real_desktop_popups)"
  real_desktop_notifications_watch
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  assert_popup_shows "Korvel is uninstalled"
  wait_for 150 no_popup || fail "the uninstall's popup stays: $(real_desktop_popups)"
}

check_menu_lists_korvel() {
  install_package menu-token
  wait_for 150 menu_lists_korvel || fail "the menu shows Korvel as \"$(menu_korvel)\""
  assert [ -f "$HOME/.local/share/icons/hicolor/48x48/apps/Brenmoor.png" ]
}

check_link_starts_korvel() {
  install_package link-token
  e2e_stop_apps
  local opener records
  for opener in "${DESKTOP_OPENERS[@]}"; do
    records=$(app_records)
    # shellcheck disable=SC2086 # an opener is a command and its words
    open_link $opener || fail "$opener failed: $(cat -- "$BATS_TEST_TMPDIR/open.out")"
    wait_app_records $((records + 1)) || fail "$opener started nothing: $(cat -- "$BATS_TEST_TMPDIR/open.out")"
    run e2e_log_line -1
    assert_output "{\"args\":[\"$LINK\"],\"cwd\":$(app_dir_json)}"
    e2e_stop_apps
  done
}

check_uninstall_leaves_nothing() {
  install_package gone-token
  wait_for 150 menu_lists_korvel || fail "the menu shows Korvel as \"$(menu_korvel)\""
  e2e_stop_apps
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  [[ $stderr != *"not found"* ]] || fail "the uninstall passed on a desktop tool's noise: $stderr"
  wait_for 150 menu_forgot_korvel || fail "the menu still shows Korvel as \"$(menu_korvel)\""
  local opener records
  records=$(app_records)
  for opener in "${DESKTOP_OPENERS[@]}"; do
    # shellcheck disable=SC2086 # an opener is a command and its words
    open_link $opener || :
  done
  # What a launcher would start shows within this time after the install.
  sleep 2
  assert_equal "$(app_records)" "$records"
  run e2e_app_pids
  assert_output ""
}

# check_no_pin_claimed: on a desktop with no dock the installer serves, the
# install pins nothing and claims no pin: no marker of a pin, and GNOME's
# and the Unity launcher's lists, where their schemas are installed, as they
# were.
check_no_pin_claimed() {
  local schema key
  local -a before=() after=()
  for schema in "org.gnome.shell favorite-apps" "com.canonical.Unity.Launcher favorites"; do
    # shellcheck disable=SC2086 # schema and key
    before+=("$(gsettings get $schema 2>&1 || :)")
  done
  install_package nopin
  assert [ ! -e "$HOME/.korvel/launcher" ]
  for schema in "org.gnome.shell favorite-apps" "com.canonical.Unity.Launcher favorites"; do
    # shellcheck disable=SC2086 # schema and key
    after+=("$(gsettings get $schema 2>&1 || :)")
  done
  for key in "${!before[@]}"; do
    assert_equal "${after[key]}" "${before[key]}"
  done
}

