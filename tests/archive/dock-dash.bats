#!/usr/bin/env bats
# GNOME Shell's dash as the dock, its favourites in the test desktop's real
# gsettings.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'
load 'library-helpers'
load 'dock-helpers'

setup() {
  library_setup
}

teardown() {
  standin_stop
}

# Lists as the user may have them, each with the list that pinning Korvel
# gives, in gsettings' form: the schema's own default, an empty list, and
# items that only a real parse keeps whole (a quote, a comma, a backslash).
DASH_CASES=(
  "default|['org.gnome.Epiphany.desktop', 'org.gnome.Calendar.desktop', 'org.gnome.Music.desktop', 'org.gnome.Nautilus.desktop', 'org.gnome.Software.desktop', 'Korvel.desktop']"
  "empty|['Korvel.desktop']"
  "odd|[\"it's, odd.desktop\", 'back\\\\slash.desktop', 'firefox-esr.desktop', 'Korvel.desktop']"
)

@test "dash: pin appends once after the user's items, unpin gives the list back, is-pinned follows, no pause" {
  local case name pinned before
  for case in "${DASH_CASES[@]}"; do
    name=${case%%|*} pinned=${case#*|}
    dash_start "$name" --no-unity
    record_sleep
    before=$(standin_dash_favorites)
    run UnityLauncherIconIsPinned Korvel.desktop
    assert_output 1

    UnityLauncherIconPin Korvel.desktop
    run standin_dash_favorites
    assert_output "$pinned"
    UnityLauncherIconPin Korvel.desktop
    run standin_dash_favorites
    assert_output "$pinned"
    run UnityLauncherIconIsPinned Korvel.desktop
    assert_output 0

    run UnityLauncherIconUnpin Korvel.desktop
    assert_success
    assert_output ""
    run standin_dash_favorites
    assert_output "$before"
    run UnityLauncherIconIsPinned Korvel.desktop
    assert_output 1
    assert_equal "$(cat "$SLEEPS")" ""
    standin_stop
  done
}

@test "dash: unpin drops every Korvel item wherever it stands; is-pinned wants a whole item" {
  dash_start unpin --no-unity
  standin_set_dash_favorites Korvel.desktop a.desktop Korvel.desktop "b'c.desktop" Korvel.desktop
  UnityLauncherIconUnpin Korvel.desktop
  run standin_dash_favorites
  assert_output "['a.desktop', \"b'c.desktop\"]"
  UnityLauncherIconUnpin Korvel.desktop
  run standin_dash_favorites
  assert_output "['a.desktop', \"b'c.desktop\"]"
  standin_set_dash_favorites Korvel.desktop
  UnityLauncherIconUnpin Korvel.desktop
  run standin_dash_favorites
  assert_output "@as []"

  local -a near=(OldKorvel.desktop Korvel.desktop.bak application://Korvel.desktop "Korvel.desktop'" KorvelXdesktop)
  standin_set_dash_favorites "${near[@]}"
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1
}

@test "dash: an unpin that leaves the schema's default resets the key; a list of the user's own stays theirs" {
  dash_start reset --no-unity
  local keyfile="$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" default
  default=$(standin_dash_favorites)
  refute grep -q '^favorite-apps=' "$keyfile"

  UnityLauncherIconPin Korvel.desktop
  assert grep -q '^favorite-apps=' "$keyfile"
  UnityLauncherIconUnpin Korvel.desktop
  assert_equal "$(standin_dash_favorites)" "$default"
  refute grep -q '^favorite-apps=' "$keyfile"

  standin_set_dash_favorites a.desktop Korvel.desktop
  UnityLauncherIconUnpin Korvel.desktop
  assert_equal "$(standin_dash_favorites)" "['a.desktop']"
  assert grep -q '^favorite-apps=' "$keyfile"
}

@test "dash: the state read answers pinned and the favourites from its one read, and hands the choice on" {
  # the dash's items, the pinned answer
  local -a rows=(
    "firefox-esr.desktop|Korvel.desktop" 0
    "firefox-esr.desktop|Korvel.desktop.old" 1
    "" 1
  )
  local i
  local -a items
  dash_start state --no-unity
  export XDG_CURRENT_DESKTOP=GNOME DESKTOP_FILE=Korvel.desktop
  for ((i = 0; i < ${#rows[@]}; i += 2)); do
    IFS='|' read -r -a items <<<"${rows[i]}"
    standin_set_dash_favorites "${items[@]}"
    unset -v dockBackend dockBackendBus
    DockStateRead
    DockStateWait
    assert_equal "${rows[i]}: $dockBackend $LAUNCHER_ICON_PINNED" "${rows[i]}: dash ${rows[i + 1]}"
    assert_equal "$LAUNCHER_FAVORITES" "$(standin_dash_favorites)"
    assert_equal "$dockBackendBus" "$DBUS_SESSION_BUS_ADDRESS"
  done
  standin_stop
  # Without GNOME Shell's schema: no dock, nothing pinned, no list.
  standin_start --root "$BATS_TEST_TMPDIR/none" --no-unity --no-firefox
  export XDG_CURRENT_DESKTOP=GNOME
  unset -v dockBackend
  DockStateRead
  DockStateWait
  assert_equal "$dockBackend $LAUNCHER_ICON_PINNED [$LAUNCHER_FAVORITES]" "none 1 []"
}
