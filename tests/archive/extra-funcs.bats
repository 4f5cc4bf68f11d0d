#!/usr/bin/env bats
# The library as a whole, read through extra-funcs as install and uninstall
# read it: a caller's options, IFS and variables left as they were, and no
# function that stops a caller under set -euo pipefail, in the test desktop.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr
# shellcheck disable=SC2016 # single-quoted scripts expand in the shell they go to
# shellcheck source-path=SCRIPTDIR

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'
load 'log-helpers'
load 'mozilla-helpers'

setup() {
  log_setup
  mozilla_jq_setup
}

teardown() {
  standin_stop
  log_teardown
}

@test "the library leaves the caller's options, IFS and variables as they were" {
  make_app_tree "$T/src/Korvel"
  # Failing entries first, under errexit: the rest must still be copied.
  mkfifo "$T/src/Korvel/0fifo"
  touch "$T/src/Korvel/"$'0new\nline'
  local prelude
  for prelude in \
    'set +euf' \
    $'set -euf -o pipefail -C\nshopt -s inherit_errexit lastpipe failglob nullglob dotglob extglob nocasematch\nIFS=/-.'; do
    rm -rf "$HOME" && mkdir "$HOME"
    run bash -c "$prelude"$'\n''
      state() {
        printf "%s\n" "$-"; set +o; shopt -p; declare -p IFS
        compgen -v | grep -vx -e logfilename -e earlierdirs -e expected
      }
      expected=$(state)
      source "$LIB"
      check() {
        diff <(printf "%s\n" "$expected") <(state) && return 0
        echo "changed by $1"; exit 1
      }
      fails() {
        if "$@"; then echo "$1 succeeded"; exit 1; else [[ $? == 1 ]] || exit 1; fi
      }
      check source
      declare -p logfilename earlierdirs >/dev/null
      FullPath "$T/src/../src" >/dev/null; check FullPath
      InstallInit "$T/again"; InstallInit "$T/again"; check "InstallInit over a log"
      InstallInit "$HOME/Korvel"; check InstallInit
      fails Install "$HOME" "$T/src/Korvel"; check Install
      [[ -f $HOME/Korvel/uninstall && ! -e $HOME/Korvel/0fifo ]] || { echo "not copied"; exit 1; }
      # In the background errexit stays in force, as for a caller that tests
      # nothing: the failing entries still leave the rest to be copied.
      { InstallInit "$T/bg"; Install "$T/bg" "$T/src/Korvel"; } & wait "$!" && { echo "Install succeeded"; exit 1; }
      [[ -f $T/bg/Korvel/uninstall ]] || { echo "not copied under errexit"; exit 1; }
      fails InstallInit "$T/missing/dir" 2>/dev/null; check "failing InstallInit"
      fails Install "$HOME" "$T/missing"; check "failing Install"
      fails UnInstall "$T/missing"; check "failing UnInstall"
      UnInstall "$HOME/Korvel"; check UnInstall
      echo done'
    assert_success
    assert_output 'done'
    assert_equal "$(ls -A "$HOME")" ""
  done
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
