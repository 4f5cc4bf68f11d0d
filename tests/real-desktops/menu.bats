#!/usr/bin/env bats
# The running menu shows Korvel at once on a fresh account, under a real
# Cinnamon, whose menu watches only the applications directories that were
# there when it was built: without ~/.local/share/applications at the
# session's start, an entry put there is not shown until Cinnamon restarts,
# unless the install makes the menu build itself again. And a reinstall after
# the uninstall, in the same session, is shown as well: the uninstall keeps
# that directory. Cinnamon itself is asked, never restarted: its application
# system and the running menu applet's buttons.
#
# Each account gets a session of its own, started before anything of the
# install is there: a fresh one, and one where xdg-desktop-menu's stub menu
# is already there (another application registered a menu entry once), so
# that xdg-desktop-menu only touches the stub and no new file tells the
# menu. Runs in the root bookworm-desktops: tests/matrix/run bookworm-desktops
# tests/real-desktops/menu.bats (ctest: tests/real-desktops/menu).
# shellcheck disable=SC2154 # bats' run sets output

load '../lib/common'
load '../e2e/e2e'
load 'session'
load 'desktops'

# How long "at once" may take: Cinnamon 5.6 shows the entry within a second.
SHOWN_POLLS=50

setup() {
  e2e_require_package
  # shellcheck disable=SC2034 # read by install_package in desktops.bash
  DOWNLOADS=$BATS_TEST_TMPDIR/Downloads
}

teardown() {
  e2e_stop_apps
  real_desktop_stop
}

# stub_of_another_application: what an account has after another
# application registered its menu entry through xdg-desktop-menu and was
# removed again: the stub menu, and no applications directory.
stub_of_another_application() {
  mkdir -p -- "$HOME/.config/menus/applications-merged" &&
    : >"$HOME/.config/menus/applications-merged/xdg-desktop-menu-dummy.menu"
}

# cinnamon_app_name: the name Cinnamon's application system gives Korvel's
# entry, as JSON; null when it knows none.
cinnamon_app_name() {
  cinnamon_eval "(() => {
    const app = imports.gi.Cinnamon.AppSystem.get_default().lookup_app('$DESKTOP_FILE');
    return app ? app.get_name() : null;
  })()"
}

menu_shows_korvel() {
  [[ $(cinnamon_app_name) == '"Korvel"' && $(menu_korvel) == "Korvel Brenmoor" ]]
}

menu_without_korvel() {
  [[ $(cinnamon_app_name) == null && -z $(menu_korvel) ]]
}

@test "Cinnamon's running menu shows Korvel at once after an install and a reinstall, on a fresh account" {
  local account hook cinnamon apps
  for account in fresh stub; do
    hook=""
    [[ $account == fresh ]] || hook=stub_of_another_application
    real_desktop_start cinnamon "$BATS_TEST_TMPDIR/desktop-$account" ${hook:+"$hook"}
    apps=$HOME/.local/share/applications
    assert [ ! -e "$apps" ]
    cinnamon=$(session_bus_owner_pid org.Cinnamon)

    install_package "$account-first"
    wait_for "$SHOWN_POLLS" menu_shows_korvel ||
      fail "$account: after the install Cinnamon knows Korvel as $(cinnamon_app_name), the menu as \"$(menu_korvel)\""
    e2e_stop_apps

    run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
    assert_success
    wait_for "$SHOWN_POLLS" menu_without_korvel || fail "$account: the menu still shows Korvel after the uninstall"
    run ls -A -- "$apps"
    assert_success
    assert_output ""

    install_package "$account-again"
    wait_for "$SHOWN_POLLS" menu_shows_korvel ||
      fail "$account: after the reinstall Cinnamon knows Korvel as $(cinnamon_app_name), the menu as \"$(menu_korvel)\""
    assert_equal "$(session_bus_owner_pid org.Cinnamon)" "$cinnamon"
    run compgen -G "$HOME/.config/menus/*/korvel-menu-reload.*"
    assert_failure

    e2e_stop_apps
    real_desktop_stop
  done
}
