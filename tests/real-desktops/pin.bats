#!/usr/bin/env bats
# The pin in the panels of a real KDE Plasma and a real Cinnamon, as a new
# user of each meets it: the built package pins Korvel after the panel's own
# launchers, and the panel shows it at once; a reinstall keeps the place the
# user moved it to; the uninstall takes it out and leaves the panel's list
# exactly as it was. What the panel holds is the shell's own answer
# (plasmashell's scripting, Cinnamon's window list applet), asked through its
# call on the session bus; a screenshot of each state is kept
# (real_desktop_screenshot). Each desktop runs for one test, in a fresh home
# (session.bash).
# Runs in the root bookworm-desktops: tests/matrix/run bookworm-desktops
# tests/real-desktops/pin.bats (ctest: tests/real-desktops/pin).
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../e2e/e2e'
load 'session'

setup() {
  e2e_require_package
  DOWNLOADS=$BATS_TEST_TMPDIR/Downloads
}

teardown() {
  e2e_stop_apps
  if [[ -x $HOME/$APP_NAME/uninstall ]]; then
    timeout 300 "$HOME/$APP_NAME/uninstall" >/dev/null 2>&1 || :
  fi
  e2e_stop_apps
  real_desktop_stop
}

# plasma_script <script>, cinnamon_script <code>: the session's calls
# (plasma_eval, cinnamon_eval), with the script as GVariant text of a string,
# so that gdbus reads none of it as a value of another type.
plasma_script() {
  plasma_eval "$(gvariant_string "$1")"
}

cinnamon_script() {
  cinnamon_eval "$(gvariant_string "$1")"
}

gvariant_string() { # <text>
  local text=${1//\\/\\\\}
  printf "'%s'" "${text//\'/\\\'}"
}

shot() { # <name>: a screenshot of the screen now, named in the output
  local file
  file=$(real_desktop_screenshot "$1") && echo "# screenshot: $file" >&3
}

# install_package <token>: runs the package as a download would be run; it
# names no step that failed, and the application it starts has recorded its
# start.
install_package() {
  e2e_install_download "$DOWNLOADS" "$1"
  [[ $stderr != *"could not be set up"* ]] || fail "the install named a step that failed: $stderr"
  e2e_stop_apps
}

uninstall() {
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
}

# --- KDE Plasma ------------------------------------------------------------

# plasma_launchers: the launchers of the panel's task manager, as a JSON
# list, as plasmashell holds them.
plasma_launchers() {
  plasma_script 'panels().forEach(function (panel) { panel.widgets().forEach(function (widget) {
    if (widget.type == "org.kde.plasma.icontasks" || widget.type == "org.kde.plasma.taskmanager") {
      widget.currentConfigGroup = ["General"];
      var text = widget.readConfig("launchers");
      print(JSON.stringify(text == "" ? [] : text.split(",")));
    } }); });'
}

# plasma_move <position>: moves Korvel's launcher as a drag in the task
# manager stores it.
plasma_move() {
  plasma_script "panels().forEach(function (panel) { panel.widgets().forEach(function (widget) {
    if (widget.type == \"org.kde.plasma.icontasks\" || widget.type == \"org.kde.plasma.taskmanager\") {
      widget.currentConfigGroup = [\"General\"];
      var list = widget.readConfig(\"launchers\").split(\",\").filter(function (l) { return l != \"applications:$DESKTOP_FILE\"; });
      list.splice($1, 0, \"applications:$DESKTOP_FILE\");
      widget.writeConfig(\"launchers\", list);
      widget.reloadConfig();
    } }); });"
}

# stored_launchers: the task manager's line of Plasma's applet configuration.
stored_launchers() {
  grep -x 'launchers=.*' -- "$HOME/.config/plasma-org.kde.plasma.desktop-appletsrc"
}

@test "plasma: the pin follows the panel's launchers, keeps its place at a reinstall, and the uninstall leaves the list as found" {
  real_desktop_start plasma "$BATS_TEST_TMPDIR/session"
  local before stored
  # Plasma 6's task manager takes its launchers, and writes them, a few
  # seconds after the panel shows; the user's install comes later.
  wait_for 150 stored_launchers >/dev/null
  before=$(plasma_launchers)
  stored=$(stored_launchers)
  [[ $before != "[]" ]]
  shot pin-before

  install_package plasma-first
  run plasma_launchers
  assert_output "$(jq -c --arg k "applications:$DESKTOP_FILE" '. + [$k]' <<<"$before")"
  shot pin-pinned

  plasma_move 1
  install_package plasma-second
  run plasma_launchers
  assert_output "$(jq -c --arg k "applications:$DESKTOP_FILE" '.[:1] + [$k] + .[1:]' <<<"$before")"
  shot pin-reinstalled

  uninstall
  run plasma_launchers
  assert_output "$before"
  # The configuration Plasma writes from it holds the line as it was.
  wait_for 100 test "$(stored_launchers)" == "$stored"
  shot pin-uninstalled
}

# --- Cinnamon --------------------------------------------------------------

# cinnamon_pinned: the pinned apps of the panel's window list, as Cinnamon
# holds them (JSON).
cinnamon_pinned() {
  cinnamon_script 'imports.ui.appletManager.getRunningInstancesForUuid("grouped-window-list@cinnamon.org")[0].settings.getValue("pinned-apps")'
}

# cinnamon_shown: the apps whose buttons the window list of the current
# workspace shows with their icon, in their order (JSON): what the user sees
# in the panel. A button whose icon the icon theme did not find is a sliver
# of 6 pixels; one with its icon is as wide as the panel is high. Cinnamon 6
# keeps the buttons in its workspace's appGroups, Cinnamon 5 in the list of
# its getCurrentAppList (an action Cinnamon 6's state no longer declares).
cinnamon_shown() {
  cinnamon_script '(function (list) {
    var groups;
    try { groups = list.state.trigger("getCurrentWorkspace").appGroups; } catch (e) { groups = undefined; }
    if (!groups) { groups = list.state.trigger("getCurrentAppList").appList; }
    return groups.filter(function (group) { return group.actor.width >= 16; })
      .map(function (group) { return group.groupState.appId; });
  })(imports.ui.appletManager.getRunningInstancesForUuid("grouped-window-list@cinnamon.org")[0])'
}

cinnamon_shows_korvel() {
  [[ $(cinnamon_shown) == *"\"$DESKTOP_FILE\""* ]]
}

# cinnamon_move <position>: moves Korvel's pin as a drag in the window list
# stores it.
cinnamon_move() {
  cinnamon_script "(function () {
    var list = imports.ui.appletManager.getRunningInstancesForUuid(\"grouped-window-list@cinnamon.org\")[0];
    var ids = list.settings.getValue(\"pinned-apps\").filter(function (id) { return id != \"$DESKTOP_FILE\"; });
    ids.splice($1, 0, \"$DESKTOP_FILE\");
    list.settings.setValue(\"pinned-apps\", ids);
    list.pinnedFavorites.onFavoritesChange();
  })()"
}

@test "cinnamon: the pin shows in the panel's window list, keeps its place at a reinstall, and the uninstall leaves the list as found" {
  [[ ${KORVEL_SESSION_TYPE:-x11} == x11 ]] || skip "Cinnamon has no Wayland session here"
  real_desktop_start cinnamon "$BATS_TEST_TMPDIR/session"
  local before
  before=$(cinnamon_pinned)
  [[ $before != "[]" ]]
  shot pin-before

  install_package cinnamon-first
  run cinnamon_pinned
  assert_output "$(jq -c --arg k "$DESKTOP_FILE" '. + [$k]' <<<"$before")"
  # The window list shows the button once Cinnamon's menu has read the entry.
  wait_for 100 cinnamon_shows_korvel || fail "the window list shows $(cinnamon_shown)"
  shot pin-pinned

  cinnamon_move 1
  install_package cinnamon-second
  run cinnamon_pinned
  assert_output "$(jq -c --arg k "$DESKTOP_FILE" '.[:1] + [$k] + .[1:]' <<<"$before")"
  wait_for 100 cinnamon_shows_korvel || fail "the window list shows $(cinnamon_shown)"
  shot pin-reinstalled

  uninstall
  run cinnamon_pinned
  assert_output "$before"
  run cinnamon_shown
  refute_output --partial "$DESKTOP_FILE"
  # The applet's own file holds the list as it was.
  run jq -c '."pinned-apps".value' "$HOME"/.config/cinnamon/spices/grouped-window-list@cinnamon.org/*.json
  assert_output "$before"
  shot pin-uninstalled
}
