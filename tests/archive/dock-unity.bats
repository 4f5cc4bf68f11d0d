#!/usr/bin/env bats
# The Unity launcher as the dock, through the dock's functions, in the test
# desktop with its launcher service and the real gsettings and gdbus.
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

@test "is-pinned answers 0 only for a whole favourite item" {
  standin_start --no-firefox
  local -a cases=(
    "0|application://org.gnome.Nautilus.desktop|application://Korvel.desktop|unity://devices"
    "1|application://OldKorvel.desktop|application://Korvel.desktop.bak"
    "1|application://Korvel.desktops|Korvel.desktop|file://Korvel.desktop"
    "1"
  )
  local case expected
  local -a items
  for case in "${cases[@]}"; do
    IFS='|' read -r -a items <<<"$case"
    expected=${items[0]}
    standin_set_favorites "${items[@]:1}"
    run UnityLauncherIconIsPinned Korvel.desktop
    assert_success
    assert_output "$expected"
  done
}

@test "is-pinned answers 1 without the Unity schema, and with no name reads nothing" {
  standin_start --no-unity --no-firefox
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1

  standin_stop
  standin_start --root "$BATS_TEST_TMPDIR/unity" --no-firefox
  standin_set_favorites application://Korvel.desktop application://.desktop
  record_gsettings
  run UnityLauncherIconIsPinned ""
  assert_output 1
  run UnityLauncherIconIsPinned
  assert_output 1
  assert_equal "$(cat "$GSETTINGS_CALLS")" ""
}

@test "pin and unpin round-trip through the launcher, pausing one second after each call" {
  standin_start --no-firefox
  record_sleep
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1

  run UnityLauncherIconPin Korvel.desktop
  assert_success
  assert_output ""
  run standin_favorites
  assert_output --partial "'unity://devices', 'application://Korvel.desktop']"
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 0

  run UnityLauncherIconUnpin Korvel.desktop
  assert_success
  assert_output ""
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1

  run standin_unity_calls
  assert_equal "${#lines[@]}" 2
  assert_line --index 0 --partial 'UpdateLauncherIconFavoriteState "application://Korvel.desktop" True'
  assert_line --index 1 --partial 'UpdateLauncherIconFavoriteState "application://Korvel.desktop" False'
  assert_equal "$(cat "$SLEEPS")" $'1\n1'
}

@test "pin and unpin succeed in a home whose path is not UTF-8" {
  standin_start --no-firefox --home "$BATS_TEST_TMPDIR/h"$'\xe9'"me"
  record_sleep
  run UnityLauncherIconPin Korvel.desktop
  assert_success
  assert_output ""
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 0
  run UnityLauncherIconUnpin Korvel.desktop
  assert_success
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1
}

@test "pin and unpin with no name make no call and no pause" {
  standin_start --no-firefox
  record_sleep
  local fn
  for fn in UnityLauncherIconPin UnityLauncherIconUnpin; do
    run "$fn" ""
    assert_success
    assert_output ""
    run "$fn"
    assert_success
  done
  run standin_unity_calls
  assert_output ""
  assert_equal "$(cat "$SLEEPS")" ""
}

@test "unpin started: the launcher has answered on return, its pause goes on in the job named; the dash's job pauses not" {
  standin_start --no-firefox
  standin_set_favorites application://other.desktop application://Korvel.desktop
  SLEEPS=$BATS_TEST_TMPDIR/sleeps GATE=$BATS_TEST_TMPDIR/gate
  : >"$SLEEPS"
  mkfifo "$GATE"
  # The pause lasts until the test opens the gate.
  sleep() { printf '%s\n' "$*" >>"$SLEEPS"; read -r _ <"$GATE"; }
  local job
  UnityLauncherIconUnpinStart Korvel.desktop
  job=${jobPids[unpin]-}
  assert_equal "$(standin_favorites)" "['application://other.desktop']"
  run standin_unity_calls
  assert_output --partial 'UpdateLauncherIconFavoriteState "application://Korvel.desktop" False'
  assert [ -n "$job" ]
  assert kill -0 "$job"
  echo >"$GATE"
  JobWait unpin
  assert_equal "$(cat "$SLEEPS")" 1
  standin_stop

  dash_start default --no-unity
  record_sleep
  standin_set_dash_favorites a.desktop Korvel.desktop
  UnityLauncherIconUnpinStart Korvel.desktop
  assert [ -n "${jobPids[unpin]-}" ]
  JobWait unpin
  assert_equal "$(standin_dash_favorites)" "['a.desktop']"
  assert_equal "$(cat "$SLEEPS")" ""

  UnityLauncherIconUnpinStart ""
  assert_equal "${jobPids[unpin]-}" ""
}

@test "pin and unpin without a launcher service or dash are silent, change nothing and wait for nothing" {
  standin_start --no-unity --no-firefox
  record_sleep
  local before
  before=$(gsettings get com.canonical.Unity.Launcher favorites 2>&1 || :)
  run UnityLauncherIconPin Korvel.desktop
  assert_success
  assert_output ""
  run UnityLauncherIconUnpin Korvel.desktop
  assert_success
  assert_output ""
  assert_equal "$(gsettings get com.canonical.Unity.Launcher favorites 2>&1 || :)" "$before"
  assert_equal "$(cat "$SLEEPS")" ""
}
