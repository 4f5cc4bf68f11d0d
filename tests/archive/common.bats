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
