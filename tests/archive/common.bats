#!/usr/bin/env bats
# The library's common helpers (FullPath, FullPathInto,
# XdgBaseDirsDropRelative), run against real files and links in a home of
# the test's own.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own
# shellcheck disable=SC2016 # single-quoted scripts expand in the shell they go to
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
load 'log-helpers'
bats_require_minimum_version 1.5.0

setup() {
  log_setup
}

teardown() {
  log_teardown
}

@test "FullPath prints the canonical form, or an empty line when there is none" {
  mkdir -p real/sub
  ln -s real/sub link
  local case
  for case in \
    "real/./sub/../sub|$T/real/sub" \
    "real//sub/|$T/real/sub" \
    "link|$T/real/sub" \
    "link/missing|$T/real/sub/missing" \
    "-n|$T/-n" \
    "missing/missing|" \
    "|"; do
    run FullPath "${case%%|*}"
    assert_success
    assert_output "${case#*|}"
  done
  [[ $(FullPath missing/missing; echo .) == $'\n.' ]]
}

@test "FullPathInto sets the caller's variable, keeping a line feed that ends a name" {
  mkdir -p $'name\n'
  ln -s $'name\n' link
  local full=unset
  FullPathInto full link
  [[ $full == "$T/name"$'\n' ]]
  FullPathInto full missing/missing
  [[ -z $full ]]
  # A directory is resolved by going into it and back: the shell stays put.
  cd "$T" && cd "$T/link"
  FullPathInto full .
  assert_equal "$full $PWD $OLDPWD" "$T/name"$'\n'" $T/link $T"
}

@test "XdgBaseDirsDropRelative: relative base directories and list entries go, absolute ones stay; the library's places follow" {
  XDG_DATA_HOME=rel/data XDG_CONFIG_HOME=./conf XDG_CACHE_HOME=/abs/cache XDG_STATE_HOME=state \
    XDG_RUNTIME_DIR=run XDG_DATA_DIRS=share:/usr/share::./x:/opt/share XDG_CONFIG_DIRS=etc
  local role place
  # The library's own places, before any drop: the defaults.
  for role in applications config; do
    desktopPlace place "$role"
    assert_equal "$place" "$( [[ $role == config ]] && echo "$HOME/.config" || echo "$HOME/.local/share/applications")"
  done
  local -a mozilla_roots=()
  placesMozillaRoots mozilla_roots
  assert_equal "${mozilla_roots[1]}" "$HOME/.config/mozilla"
  export XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS
  XdgBaseDirsDropRelative
  run env
  refute_line --partial XDG_DATA_HOME=
  refute_line --partial XDG_CONFIG_HOME=
  refute_line --partial XDG_STATE_HOME=
  refute_line --partial XDG_CONFIG_DIRS=
  assert_line "XDG_DATA_DIRS=/usr/share:/opt/share"
  assert_equal "$XDG_CACHE_HOME" /abs/cache
  assert_equal "${XDG_RUNTIME_DIR-unset}" unset
}
