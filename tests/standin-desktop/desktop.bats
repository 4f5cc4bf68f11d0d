#!/usr/bin/env bats
# The test desktop itself: what the other suites rely on.

load "${BATS_TEST_DIRNAME}/../lib/common"
load "${BATS_TEST_DIRNAME}/desktop"

teardown() {
  standin_stop
}

unity_call() { # <uri> <true|false>: calls the launcher service as a client would
  gdbus call --session --dest com.canonical.Unity.Launcher \
    --object-path /com/canonical/Unity/Launcher \
    --method com.canonical.Unity.Launcher.UpdateLauncherIconFavoriteState "$1" "$2"
}

@test "the desktop lives in its own home and the launcher stand-in round-trips favourites" {
  local real_home=$HOME
  standin_start
  [[ "$HOME" == "$BATS_TEST_TMPDIR"/desktop/* && "$HOME" != "$real_home" ]]
  [[ "$XDG_CONFIG_HOME" == "$HOME/.config" && "$XDG_DATA_HOME" == "$HOME/.local/share" ]]
  [[ "$(stat -c %a "$XDG_RUNTIME_DIR")" == 700 ]]

  run unity_call application://Korvel.desktop true
  assert_success
  run standin_favorites
  assert_output --partial "'unity://devices', 'application://Korvel.desktop']"
  run unity_call application://Korvel.desktop false
  assert_success
  run standin_favorites
  refute_output --partial Korvel
  run standin_unity_calls
  assert_line --index 0 --partial '"application://Korvel.desktop" True'
  assert_line --index 1 --partial '"application://Korvel.desktop" False'
}

@test "compiz is seeded with profiles whose option is still on" {
  standin_start
  run gsettings get org.compiz existing-profiles
  assert_output "['Default', 'unity', 'Work Desk']"
  run standin_compiz_value 'Work Desk'
  assert_output true
}

@test "unity, compiz and firefox can each be left out" {
  standin_start --no-unity --no-compiz --no-firefox
  run gsettings get com.canonical.Unity.Launcher favorites
  assert_failure
  run gsettings get org.compiz existing-profiles
  assert_failure
  run gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.canonical.Unity.Launcher
  assert_output '(false,)'
  [[ ! -e "$HOME/.mozilla" && ! -e "$XDG_CONFIG_HOME/mozilla" ]]
}

@test "GNOME Shell's dash is there only with --gnome-shell, with the real schema's default list" {
  standin_start
  run gsettings get org.gnome.shell favorite-apps
  assert_failure
  # The system's other schemas stay visible.
  run gsettings get org.gnome.desktop.interface gtk-theme
  assert_success
  standin_stop

  standin_start --root "$BATS_TEST_TMPDIR/shell" --gnome-shell
  run standin_dash_favorites
  assert_output --partial "'org.gnome.Nautilus.desktop'"
  standin_set_dash_favorites a.desktop "b'c.desktop"
  run standin_dash_favorites
  assert_output "['a.desktop', \"b'c.desktop\"]"
}

@test "firefox profiles go to the classic place, the XDG place or both" {
  local place
  for place in classic xdg both; do
    standin_start --root "$BATS_TEST_TMPDIR/$place" --firefox "$place"
    run standin_firefox_profile_dirs
    case $place in
      classic) assert_line --index 0 "$HOME/.mozilla/firefox/ab12cd34.Work Profile" ;;
      xdg) assert_line --index 0 "$HOME/.config/mozilla/firefox/zq7m4kx1.Family Evenings" ;;
      both) assert_line --index 3 "$HOME/.config/mozilla/firefox/zq7m4kx1.Family Evenings" ;;
    esac
    local dir
    for dir in "${lines[@]}"; do
      assert [ -f "$dir/handlers.json" ]
    done
    standin_stop
  done
}

@test "a home with shell and pattern characters works" {
  local home="$BATS_TEST_TMPDIR/o'd \"h&m|e\$x[1]* ;\`"
  standin_start --home "$home"
  assert_equal "$HOME" "$home"
  run standin_firefox_profile_dirs
  assert_line --index 0 "$home/.mozilla/firefox/ab12cd34.Work Profile"
  run unity_call application://Korvel.desktop true
  assert_success
}

@test "the notification service logs each Notify call and is ended with the desktop" {
  standin_start --notifications --no-unity
  local service
  service=$(<"$KORVEL_STANDIN_ROOT/state/notifications.pid")
  run gdbus call --session --dest org.freedesktop.Notifications \
    --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.Notifications.Notify \
    Korvel 0 '""' 'first "one"' '""' '[]' '{}' 'int32 -1'
  assert_output "(uint32 1,)"
  run standin_notifications
  assert_output 'Notify "Korvel" 0 "" "first "one"" "" [] {} -1'
  standin_stop
  run _standin_alive "$service"
  assert_failure
}

@test "stopping ends the bus, the service and what runs in the desktop, and nothing else" {
  local outsider
  sleep 60 3>&- &
  outsider=$!
  standin_start
  local bus service
  bus=$(<"$KORVEL_STANDIN_ROOT/state/bus.pid")
  service=$(<"$KORVEL_STANDIN_ROOT/state/unity.pid")
  sleep 60 3>&- &
  local inside=$!
  standin_stop
  for pid in "$bus" "$service" "$inside"; do
    run _standin_alive "$pid"
    assert_failure
  done
  run _standin_alive "$outsider"
  assert_success
  kill "$outsider"
  # A second stop, as in a teardown after the test stopped it itself, is harmless.
  run standin_stop
  assert_success
}

@test "run-in-desktop passes the status on and leaves nothing running" {
  local root="$BATS_TEST_TMPDIR/sandbox"
  run "$KORVEL_SOURCE_DIR/tests/standin-desktop/run-in-desktop" --root "$root" -- \
    bash -c 'gsettings get com.canonical.Unity.Launcher favorites >/dev/null && exit 7'
  assert_equal "$status" 7
  run pgrep -f "$root"
  assert_failure
}
