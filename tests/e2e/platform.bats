#!/usr/bin/env bats
# Where the desktop's own tools differ between the releases we run on, as the
# installer meets them. Each test states what it finds for the xdg-utils at
# hand; the distribution matrix (tests/matrix) runs them on every release, and
# the known platform limitations in docs/platforms.md name what they show.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'

teardown() {
  e2e_stop_apps
  standin_stop
}

# xdg_utils_before_1_2: succeeds when the xdg-utils here is older than 1.2.
xdg_utils_before_1_2() {
  local version
  version=$(xdg-mime --version)
  version=${version##* }
  [[ $(printf '%s\n' "$version" 1.2 | sort -V | head -n 1) != 1.2 ]]
}

# install_package <token>: runs the built package from a download directory
# and waits for the application it starts.
install_package() {
  local package
  package=$(e2e_package "$BATS_TEST_TMPDIR/Downloads" "Korvel_installer_$1.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
  assert_success
  wait_app_records 1
}

@test "xdg-desktop-menu before xdg-utils 1.2 records the entry's tel and callto types in defaults.list; uninstall takes them out" {
  e2e_require_package
  standin_start --root "$BATS_TEST_TMPDIR/desktop"
  local list="$XDG_DATA_HOME/applications/defaults.list"
  local -a types=("x-scheme-handler/tel=$DESKTOP_FILE" "x-scheme-handler/callto=$DESKTOP_FILE")
  install_package platform-list
  if xdg_utils_before_1_2; then
    run grep -xF -e "${types[0]}" -e "${types[1]}" "$list"
    assert_equal "${#lines[@]}" 2
    assert [ -f "$HOME/.gnome/apps/$DESKTOP_FILE" ]
  else
    run grep -sF -e "$DESKTOP_FILE" "$list"
    assert_output ""
  fi
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  # The install made the list and ~/.gnome/apps for the entry alone.
  refute [ -e "$list" ]
  refute [ -e "$HOME/.gnome" ]
}

@test "a blank in the home directory: no xdg-utils registers the menu entry, install puts it in place, uninstall removes it" {
  e2e_require_package
  standin_start --root "$BATS_TEST_TMPDIR/desktop" --home "$BATS_TEST_TMPDIR/desktop/my home"
  install_package platform-blank
  local app
  app=$(e2e_app_pids)
  assert [ -f "$XDG_DATA_HOME/applications/$DESKTOP_FILE" ]
  # The program's path quoted, as the blank makes it one argument.
  run grep -xF "Exec=\"$HOME/$APP_NAME/$APP_NAME\" %u" "$XDG_DATA_HOME/applications/$DESKTOP_FILE"
  assert_success
  run grep -xF "x-scheme-handler/$SCHEME=$DESKTOP_FILE" "$XDG_CONFIG_HOME/mimeapps.list"
  assert_success
  assert [ -f "$XDG_DATA_HOME/icons/hicolor/128x128/apps/Brenmoor.png" ]
  run fc-list : file
  assert_line "$HOME/.fonts/OpenSansRegular.ttf: "

  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  assert e2e_wait_gone "$app"
  refute [ -e "$HOME/$APP_NAME" ]
  refute [ -e "$XDG_DATA_HOME/applications/$DESKTOP_FILE" ]
  run grep -sF "x-scheme-handler/$SCHEME=" "$XDG_CONFIG_HOME/mimeapps.list"
  assert_output ""
}

# The library's short pauses, on the bash at hand, while programs run in the
# background end beside them, as jobs end during the install's polls: bash
# before 5.2 times a read with an alarm that a child's end can swallow, and
# such a pause then never ends. The pauses spread around the time a program
# takes to run, so that some end just as it does.
@test "the library's pauses of a millisecond end while programs run in the background end beside them" {
  run timeout 60 bash -c '
    source "$1" || exit 1
    exec {tick}<> <(:)
    pauses=(0.0005 0.0008 0.001 0.0012 0.0015)
    for ((i = 0; i < 1000; i++)); do
      /bin/true &
      JobPause "$tick" "${pauses[i % 5]}"
      wait "$!"
    done' bash "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
  assert_success
}
