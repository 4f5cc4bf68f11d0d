#!/usr/bin/env bats
# The rules inside install, each tried as a table of its function: the
# script read with `source` defines its functions without running a step.
# install.bats runs whole installs; here each rule gets its many cases
# against real files and the library's real log.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own
# shellcheck disable=SC2034 # install's functions read the variables set here
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME="$T/home" XDG_DATA_HOME="$T/home/.local/share" LC_ALL=C.UTF-8
  mkdir -p -- "$HOME" "$T/work"
  cd "$T/work" || return 1
  # shellcheck source=../../package/archive/install
  source "$KORVEL_SOURCE_DIR/package/archive/install"
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
  INSTALL_DIR=$T/extract
  mkdir -p -- "$INSTALL_DIR/Korvel"
}

@test "dockPinWanted: pin unless an earlier install pinned it, the user unpinned it and asked for respect" {
  # marker there?, LAUNCHER_ICON_PINNED, RESPECT_UNITY_LAUNCHER, pin?
  local -a rows=(
    no 1 0 yes
    no 1 1 yes
    no 0 1 yes
    yes 0 0 yes
    yes 0 1 yes
    yes 1 0 yes
    yes 1 1 no
  )
  local i marker="$T/launcher" got
  for ((i = 0; i < ${#rows[@]}; i += 4)); do
    if [[ ${rows[i]} == yes ]]; then touch "$marker"; else rm -f "$marker"; fi
    got=no
    dockPinWanted "$marker" "${rows[i + 1]}" "${rows[i + 2]}" && got=yes
    assert_equal "marker=${rows[i]} pinned=${rows[i + 1]} respect=${rows[i + 2]}: $got" \
      "marker=${rows[i]} pinned=${rows[i + 1]} respect=${rows[i + 2]}: ${rows[i + 3]}"
  done
}
