#!/usr/bin/env bats
# The library as a whole, read through extra-funcs as install and uninstall
# read it, in the test desktop.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'
load 'library-helpers'
load 'mozilla-helpers'

setup() {
  library_setup
  mozilla_jq_setup
}

teardown() {
  standin_stop
}

@test "no function stops a caller under set -euo pipefail and noclobber, in a home with odd characters" {
  standin_start --home "$BATS_TEST_TMPDIR/h&m|e \$x[1]* 'q\"" --no-unity --no-compiz
  local bad good
  bad="$(classic "${CLASSIC_PROFILES[0]}")/handlers.json"
  good="$(classic "${CLASSIC_PROFILES[1]}")/handlers.json"
  printf 'not json' >"$bad"
  printf 'stale' >"$bad.tmp"
  # shellcheck disable=SC2016 # the script expands its own arguments
  run --separate-stderr bash -c '
    set -euo pipefail -o noclobber
    source "$1"
    sleep() { :; }
    UnityLauncherIconIsPinned Korvel.desktop
    UnityLauncherIconPin Korvel.desktop
    UnityLauncherIconUnpin Korvel.desktop
    CompizSettingsFix
    # A profile that keeps the scheme is a failure the caller is told of.
    removeMozillaScheme brenmoor "$2/missing" || echo kept
    removeMozillaScheme brenmoor "$2" || echo kept
    reportNotification "Korvel is installed" 1
    UnityLauncherFavorites
    UnityLauncherIconPin Korvel.desktop "['"'"'a.desktop'"'"']"
    DesktopStateRecord "$3/none.desktop" "$3/record"
    # Recorded as not there, but now holding something: it cannot go.
    mkdir -p -- "$HOME/.gnome/apps" && : >"$HOME/.gnome/apps/own.desktop"
    DesktopLeftoversRemove "$3/record" Korvel.desktop
    mkdir -p -- "$XDG_CONFIG_HOME/menus/applications-merged"
    DesktopMenusReload
    echo survived' _ "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" "$JQ_DIR" "$BATS_TEST_TMPDIR"
  assert_success
  assert_output $'1\nkept\nsurvived'
  assert [ -f "$HOME/.gnome/apps/own.desktop" ]
  assert_equal "$(cat "$bad")" "not json"
  assert_scheme_removed "$good" "$FIXTURE_HANDLERS"
}
