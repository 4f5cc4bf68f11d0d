#!/usr/bin/env bats
# An install followed by ~/Korvel/uninstall leaves the home as it was. A
# listing of the whole home (every directory, every link with its target,
# every file with a checksum of its content) and the settings the install
# touches are taken before the install and after the uninstall: they differ
# only by the icons and the fonts, which stay on purpose, and by the
# applications directory, which stays, empty, where the install made it, as
# the desktops watch it. Both for a home
# that never had anything the install writes to, and for one that had its
# own favourites, MIME lists, ~/.gnome/apps and menus.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'
load 'home-listing'

teardown() {
  e2e_stop_apps
  standin_stop
}

# gnome_desktop [XDG_DATA_HOME XDG_CONFIG_HOME]: a GNOME desktop (the dash,
# no Compiz, whose setting the uninstall leaves as the install made it), with
# other XDG directories of the home where given.
gnome_desktop() {
  standin_start --root "$BATS_TEST_TMPDIR/desktop" --gnome-shell --no-unity --no-compiz --no-firefox
  if (($# == 2)); then
    export XDG_DATA_HOME=$HOME/$1 XDG_CONFIG_HOME=$HOME/$2
    mkdir -p -- "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  fi
}

# settings_listing: the dash's favourites, and whether they are the user's own
# value or the schema's default.
settings_listing() {
  local source=default
  grep -qs '^favorite-apps=' -- "$(settings_store)" && source=user
  printf 'favorite-apps %s (%s)\n' "$(standin_dash_favorites)" "$source"
}

# install_and_uninstall <token>: installs the built package from a download
# directory outside the home, then runs the installed uninstaller.
install_and_uninstall() {
  local package app
  package=$(e2e_package "$BATS_TEST_TMPDIR/Downloads" "Korvel_installer_$1.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
  assert_success
  wait_app_records 1
  app=$(e2e_app_pids)
  assert [ -f "$XDG_DATA_HOME/applications/$DESKTOP_FILE" ]
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  assert e2e_wait_gone "$app"
}

# assert_home_as_before <listing> <settings>: nothing of the home is gone or
# changed, all that is new is left by design, and the settings are as they
# were.
assert_home_as_before() {
  assert_listing_as_before "$1"
  run settings_listing
  assert_output "$2"
}

@test "a home that never had Korvel is as before, but for icons and fonts, with any XDG directories" {
  local layout before settings
  for layout in default "xdg-data xdg-config"; do
    # shellcheck disable=SC2086 # the layout's two words are two arguments
    [[ $layout == default ]] && gnome_desktop || gnome_desktop $layout
    before=$(home_listing)
    settings=$(settings_listing)
    assert_equal "$settings" "favorite-apps $(GSETTINGS_BACKEND=memory standin_dash_favorites) (default)"

    install_and_uninstall "fresh-${layout%% *}"
    assert_home_as_before "$before" "$settings"
    # The one directory the home had not before besides icons and fonts:
    # the applications directory, kept and empty.
    run ls -A -- "$XDG_DATA_HOME/applications"
    assert_success
    assert_output ""
    e2e_stop_apps
    standin_stop
    rm -rf -- "$BATS_TEST_TMPDIR/desktop" "$BATS_TEST_TMPDIR/tmp"
  done
}

# own_entry <name> <types>: a menu entry of the user's own, declaring the types.
own_entry() {
  local apps=$XDG_DATA_HOME/applications
  mkdir -p -- "$apps"
  printf '%s\n' "[Desktop Entry]" "Name=$1" "Exec=/bin/true %u" "Type=Application" \
    "MimeType=$2" >"$apps/$1.desktop"
}

@test "a home with its own favourites, MIME lists, ~/.gnome/apps and menus keeps all of them exactly" {
  gnome_desktop
  local apps=$XDG_DATA_HOME/applications before settings
  standin_set_dash_favorites org.gnome.Nautilus.desktop firefox-esr.desktop
  own_entry phone "x-scheme-handler/tel;text/vcard;"
  update-desktop-database -q "$apps"
  # A tel default of its own, which xdg-desktop-menu before 1.2 extends with
  # Korvel and moves to the end of the list.
  printf '%s\n' "[Default Applications]" "x-scheme-handler/tel=phone.desktop" \
    "text/vcard=phone.desktop" >"$apps/defaults.list"
  printf '%s\n' "[Default Applications]" "text/html=firefox-esr.desktop" >"$apps/mimeapps.list"
  # No group of xdg-mime's own yet, and a blank line at the end.
  printf '%s\n' "[Added Associations]" "text/vcard=phone.desktop;" "" >"$XDG_CONFIG_HOME/mimeapps.list"
  mkdir -p -- "$HOME/.gnome/apps" "$XDG_CONFIG_HOME/menus/applications-merged"
  printf '[Desktop Entry]\nName=old\n' >"$HOME/.gnome/apps/old.desktop"
  : >"$XDG_CONFIG_HOME/menus/applications-merged/xdg-desktop-menu-dummy.menu"
  before=$(home_listing)
  settings=$(settings_listing)
  assert_equal "$settings" "favorite-apps ['org.gnome.Nautilus.desktop', 'firefox-esr.desktop'] (user)"

  install_and_uninstall own-lists
  assert_home_as_before "$before" "$settings"
}

@test "what another application or the user changed after the install stays after the uninstall" {
  gnome_desktop
  local apps=$XDG_DATA_HOME/applications menus=$XDG_CONFIG_HOME/menus package app tel=""
  package=$(e2e_package "$BATS_TEST_TMPDIR/Downloads" "Korvel_installer_changed.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
  assert_success
  wait_app_records 1
  app=$(e2e_app_pids)
  # xdg-desktop-menu before 1.2 writes the tel line; another application
  # registers after Korvel in it.
  if grep -qxF "x-scheme-handler/tel=$DESKTOP_FILE" "$apps/defaults.list" 2>/dev/null; then
    sed -i "s|^x-scheme-handler/tel=$DESKTOP_FILE\$|&;otherphone.desktop|" "$apps/defaults.list"
    tel=yes
  fi
  # The user's own comment in the stub menu, and a menus link of their own.
  mkdir -p -- "$menus/applications-merged" "$HOME/my-menus"
  printf '<!-- mine -->\n' >"$menus/applications-merged/xdg-desktop-menu-dummy.menu"
  rm -f -- "$menus/gnome-applications-merged"
  ln -s -- "$HOME/my-menus" "$menus/gnome-applications-merged"

  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  assert e2e_wait_gone "$app"

  if [[ -n $tel ]]; then
    run grep -x 'x-scheme-handler/tel=.*' "$apps/defaults.list"
    assert_output "x-scheme-handler/tel=otherphone.desktop"
  fi
  assert_equal "$(cat -- "$menus/applications-merged/xdg-desktop-menu-dummy.menu")" "<!-- mine -->"
  assert_equal "$(readlink -- "$menus/gnome-applications-merged")" "$HOME/my-menus"
}
