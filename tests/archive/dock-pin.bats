#!/usr/bin/env bats
# The pin's module: whether to pin, and which steps the job of the settings
# names when they fail.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME="$T/home" LC_ALL=C.UTF-8
  mkdir -p -- "$HOME"
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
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

@test "DockWait names the pin, the Compiz setting or both by the job's status; no job, nothing" {
  # the job's status, the steps named
  local -a rows=(
    0 ""
    1 "the pin in the dock"
    2 "the Compiz setting for maximised windows"
    3 "the pin in the dock|the Compiz setting for maximised windows"
    9 "the pin in the dock|the Compiz setting for maximised windows"
    none ""
  )
  local i got status
  local -a failed
  for ((i = 0; i < ${#rows[@]}; i += 2)); do
    [[ ${rows[i]} == none ]] || JobStart pin eval "exit ${rows[i]}"
    failed=(stale)
    status=0
    DockWait failed || status=$?
    got=$(IFS='|' && printf '%s' "${failed[*]}")
    assert_equal "${rows[i]}: $status $got" "${rows[i]}: $([[ -z ${rows[i + 1]} ]] && echo 0 || echo 1) ${rows[i + 1]}"
  done
}
