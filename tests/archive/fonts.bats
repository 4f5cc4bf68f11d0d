#!/usr/bin/env bats
# The fonts' module: the wait for fontconfig's cache, against a stand-in
# fc-cache that pauses or fails as the real one can.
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

@test "FontsWait goes on once fc-cache pauses, and asks fc-cache again whether the cache is valid" {
  # How the stand-in fc-cache behaves with -f, and without it (the
  # question), and whether the font cache is then a skipped step.
  local cases=(
    "pauses at once; the cache is valid" "exec sleep 30" "exit 0" no
    "pauses; the cache is not valid" "exec sleep 30" "exit 1" yes
    "pauses; the question writes the cache, pauses too, and succeeds" "exec sleep 30" "exec sleep 1" no
    "fails without a pause" "exit 1" "exit 0" yes
    "works a while, then succeeds" "sleep 0.2; exit 0" "exit 1" no
  )
  local i pid skipped
  mkdir -p -- "$T/bin"
  for ((i = 0; i < ${#cases[@]}; i += 4)); do
    printf '#!/bin/bash\nif [[ $1 == -f ]]; then %s; fi\n%s\n' "${cases[i + 1]}" "${cases[i + 2]}" >"$T/bin/fc-cache"
    chmod +x "$T/bin/fc-cache"
    skipped=""
    PATH=$T/bin:$PATH JobStart font-cache fc-cache -f "$HOME/.fonts"
    pid=${jobPids[font-cache]}
    PATH=$T/bin:$PATH FontsWait skipped || :
    assert_equal "${cases[i]}: $skipped" "${cases[i]}: $([[ ${cases[i + 3]} == yes ]] && echo the font cache)"
    if [[ ${cases[i + 1]} == "exec sleep 30" ]]; then
      # The pause goes on by itself, not waited for.
      assert kill -0 "$pid"
      kill "$pid"
    fi
  done
}
