#!/usr/bin/env bats
# The docks' lists: a JSON list with and without Korvel's item, and the place
# a pin goes back to on the dash and the Unity launcher of the test desktop.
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

@test "JSON lists: the pin goes between its earlier neighbours, an unpin drops only its items, other items stay whole" {
  local odd list
  odd=$(jq -c -n --arg a "${HOSTILE_NAMES[2]}" --arg b "${HOSTILE_NAMES[3]}" '[$a, $b]')
  # now|earlier|expected after the pin
  local -a cases=(
    '["a","b","c"]|["a","Korvel.desktop","c"]|["a","Korvel.desktop","b","c"]'
    '["b","c"]|["a","Korvel.desktop","c"]|["b","Korvel.desktop","c"]'
    '["a","b"]||["a","b","Korvel.desktop"]'
    '[]|not a list|["Korvel.desktop"]'
    "$odd|$(jq -c '["Korvel.desktop", .[1]]' <<<"$odd")|$(jq -c '["Korvel.desktop"] + .' <<<"$odd" | jq -c '[.[1], .[0], .[2]]')"
    "$odd||$(jq -c '. + ["Korvel.desktop"]' <<<"$odd")"
  )
  local case now earlier expected
  for case in "${cases[@]}"; do
    IFS='|' read -r now earlier expected <<<"$case"
    dockJsonListWithItem list "$now" Korvel.desktop "$earlier"
    assert_equal "$case: $list" "$case: $expected"
    dockJsonListWithout list "$expected" dockJsonItemIs Korvel.desktop
    assert_equal "$case: $list" "$case: $(jq -c . <<<"$now")"
  done
  # Already there: nothing to store; no Korvel item: nothing to store.
  dockJsonListWithItem list '["Korvel.desktop","a"]' Korvel.desktop ''
  assert_equal "$list" ""
  dockJsonListWithout list '["a"]' dockJsonItemIs Korvel.desktop
  assert_equal "$list" ""
  run dockJsonListWithItem list '{"a":1}' Korvel.desktop ''
  assert_failure
  run dockJsonListWithout list '["a",1]' dockJsonItemIs Korvel.desktop
  assert_failure
}

# Where a pin goes back to: the favourites before the earlier uninstaller
# unpinned the icon (K), the favourites now, and the list after the pin. The
# icon goes after its nearest earlier predecessor still there, else before
# its nearest successor, else (and when it was not pinned before) at the end.
PLACE_CASES=(
  "a K b|a b|a K b"
  "K a b|a b|K a b"
  "a b K|a b|a b K"
  "a gone K b|a b|a K b"
  "gone K b|a b|a K b"
  "gone K|a b|a b K"
  "a b|a b|a b K"
  "it's,x K back\\slash|it's,x back\\slash|it's,x K back\\slash"
  "|a|a K"
)

# place_items <words>: the desktop file names of a case, K being Korvel's.
place_items() {
  local word
  PLACE=()
  for word in $1; do
    [[ $word == K ]] && word=Korvel || word=${word//,/, }
    PLACE+=("$word.desktop")
  done
}

@test "pin puts the icon back between its earlier neighbours, on the dash and the Unity launcher" {
  local case before now expected earlier launcher prefix
  for launcher in dash unity; do
    prefix=""
    if [[ $launcher == dash ]]; then
      dash_start "place-$launcher" --no-unity
    else
      standin_start --root "$BATS_TEST_TMPDIR/place-$launcher" --no-firefox
      prefix=application://
    fi
    record_sleep
    for case in "${PLACE_CASES[@]}"; do
      IFS='|' read -r before now expected <<<"$case"
      place_items "$before"
      set_launcher_list "$launcher" "${PLACE[@]/#/$prefix}"
      earlier=$(UnityLauncherFavorites)
      place_items "$now"
      set_launcher_list "$launcher" "${PLACE[@]/#/$prefix}"
      UnityLauncherIconPin Korvel.desktop "$earlier"
      place_items "$expected"
      run get_launcher_list "$launcher"
      assert_output "$(launcher_list_text "$launcher" "${PLACE[@]/#/$prefix}")"
    done
    standin_stop
  done
}

set_launcher_list() { # <dash|unity> <item>...
  local launcher=$1
  shift
  if [[ $launcher == dash ]]; then
    standin_set_dash_favorites "$@"
  else
    standin_set_favorites "$@"
  fi
}

get_launcher_list() { # <dash|unity>
  if [[ $1 == dash ]]; then
    standin_dash_favorites
  else
    standin_favorites
  fi
}

launcher_list_text() { # <dash|unity> <item>...: the list as gsettings prints it, from a scratch store
  local launcher=$1 scratch=$BATS_TEST_TMPDIR/scratch-settings
  local -a key=(org.gnome.shell favorite-apps)
  [[ $launcher == dash ]] || key=(com.canonical.Unity.Launcher favorites)
  shift
  XDG_CONFIG_HOME=$scratch gsettings set "${key[@]}" "$(_standin_strv "$@")"
  XDG_CONFIG_HOME=$scratch gsettings get "${key[@]}"
}
