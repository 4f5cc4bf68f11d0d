#!/usr/bin/env bats
# The room asked of the home's file system before the install writes there
# (install.d/75-space), on a small tmpfs (tests/lib/small-fs) as ~/Korvel.
# A home without room and its line with both figures are
# tests/e2e/outcome.bats' (the whole package).
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
load 'steps-helpers'
bats_require_minimum_version 1.5.0

setup() {
  steps_setup
  local status=0
  mkdir -p -- "$T/probe"
  "$KORVEL_SOURCE_DIR/tests/lib/small-fs" 64k "$T/probe" true 2>/dev/null || status=$?
  ((status != 125)) || skip "no user namespaces for tests/lib/small-fs here"
}

# room_on_small_fs <earlier> <archive>: with a 2 MB ~/Korvel holding an
# earlier installation ("logged": 1.5 MB and its install.log, "unlogged": the
# same without the log, "none") and the unpacked archive of 1.8 MB "apart"
# or on that file system ("same"), prints homeHasRoom's status and reason.
room_on_small_fs() {
  mkdir -p -- "$HOME/Korvel"
  "$KORVEL_SOURCE_DIR/tests/lib/small-fs" 2m "$HOME/Korvel" bash -c '
    source "$KORVEL_SOURCE_DIR/package/archive/install"
    source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
    INSTALL_DIR=$3
    [[ $2 == apart ]] || INSTALL_DIR=$HOME/Korvel/extract
    mkdir -p -- "$INSTALL_DIR/Korvel"
    rm -f -- "$INSTALL_DIR/Korvel/Korvel"
    [[ $1 == none ]] || head -c 1500000 /dev/zero >"$HOME/Korvel/earlier"
    [[ $1 != logged ]] || printf "%s\n" "$HOME/Korvel" "$HOME/Korvel/earlier" >"$HOME/Korvel/install.log"
    # The archive last: on the same file system it takes what room is left.
    head -c 1800000 /dev/zero >"$INSTALL_DIR/Korvel/Korvel" 2>/dev/null || :
    status=0 reason=""
    homeHasRoom reason || status=$?
    printf "%s|%s\n" "$status" "$reason"
  ' _ "$1" "$2" "$T/extract"
}

@test "homeHasRoom: an earlier installation counts as room, a file that no log lists does not; an archive on the home's file system needs none" {
  local row earlier archive expected
  for row in "logged|apart|0|" \
    "unlogged|apart|1|it needs 2 MB in ~/Korvel, 0 MB free" \
    "none|same|0|"; do
    earlier=${row%%|*} archive=${row#*|} expected=${archive#*|} archive=${archive%%|*}
    run room_on_small_fs "$earlier" "$archive"
    assert_equal "$earlier $archive: $output" "$earlier $archive: $expected"
  done
}
