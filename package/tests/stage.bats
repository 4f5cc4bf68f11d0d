#!/usr/bin/env bats
# Staging the archive root from a release input: what the input holds becomes
# Korvel/, the package's own scripts and jq are added, and the modes are set
# whatever the input's were.

load test_helper

STAGE="$KORVEL_SOURCE_DIR/package/stage"
ASSETS="$KORVEL_BUILD_DIR/package/assets"

setup() {
  APP="$BATS_TEST_TMPDIR/release input"
  mkdir -p "$APP/lib/deep" "$APP/resources"
  printf '#!/bin/sh\n' >"$APP/Korvel"
  printf '#!/bin/sh\n' >"$APP/Korvel_crashpad_handler"
  echo data >"$APP/lib/deep/libx.so"
  echo "not ours" >"$APP/jq"
  echo tone >"$APP/resources/0.wav"
  chmod 0700 "$APP/Korvel" "$APP/lib"
  chmod 0750 "$APP/Korvel_crashpad_handler"
  chmod 0600 "$APP/lib/deep/libx.so" "$APP/jq"
}

@test "a release input becomes Korvel/ with extra-funcs, uninstall and jq, and fixed modes" {
  local out="$BATS_TEST_TMPDIR/staged"
  run "$STAGE" "$out" "$ASSETS" "$APP"
  assert_success

  cmp "$out/Korvel/jq" /usr/bin/gojq
  run bash -c 'cd "$1" && find . -printf "%p %m\n" | LC_ALL=C sort' _ "$out/Korvel"
  assert_output "$(cat <<'EOF'
. 755
./Korvel 755
./Korvel_crashpad_handler 755
./dock.d 755
./dock.d/answer.js 644
./dock.d/cinnamon.js 644
./dock.d/plasma.js 644
./extra-funcs 644
./jq 755
./lib 755
./lib/deep 755
./lib/deep/libx.so 644
./resources 755
./resources/0.wav 644
./uninstall 755
EOF
)"
  # On disk the root stays readable for the tests; the archive records 0700.
  assert_equal "$(stat -c %a "$out")" 755
}

@test "install, the library and the uninstall ship as the checkout's modules joined: the same functions and globals, one file each" {
  local out="$BATS_TEST_TMPDIR/staged" src="$KORVEL_SOURCE_DIR/package/archive" script
  "$STAGE" "$out" "$ASSETS" "$APP"
  # What reading them defines, whole: every function's text and the globals.
  # Read under noglob, as a caller may have set it.
  defined() { # <archive root>
    bash -c 'set -f; source "$1/Korvel/extra-funcs" || exit 1; [[ $- == *f* ]] || exit 2
      source "$1/install" || exit 3; declare -f; declare -p | grep -E "^declare [^ ]+ [A-Za-z_]+=" |
      grep -vE " (BASH[A-Z_]*|FUNCNAME|PIPESTATUS|_|SHELLOPTS|BASHOPTS|GROUPS|RANDOM|SECONDS|SRANDOM|EPOCH[A-Z]*|LINENO|PPID)="' _ "$1"
  }
  run defined "$out"
  assert_success
  local shipped=$output
  run defined "$src"
  assert_success
  assert_equal "$shipped" "$output"
  assert_output --partial 'InstallInit ()'
  assert_output --partial 'readLaunchParamsFile ()'
  assert_output --partial 'RESPECT_UNITY_LAUNCHER='
  refute_output --partial 'korvelLibraryLoad'
  refute_output --partial 'installStepsLoad'
  refute_output --partial 'modulesLoad'
  # The uninstall alone, as an installation without its library has it: the
  # identity and the browsers' places of its own. Read without its last line,
  # main's run, from a copy beside the modules it reads in the checkout.
  uninstallDefines() { # <archive root>
    local copy="$BATS_TEST_TMPDIR/read/${1//\//_}/Korvel"
    mkdir -p -- "$copy" "$BATS_TEST_TMPDIR/empty-home"
    sed '/^main "\$@"$/d' "$1/Korvel/uninstall" >"$copy/uninstall"
    [[ ! -d $1/Korvel/extra-funcs.d ]] || ln -s -- "$1/Korvel/extra-funcs.d" "$copy/extra-funcs.d"
    HOME="$BATS_TEST_TMPDIR/empty-home" bash -c 'set -f; source "$1" 2>/dev/null || exit 1
      declare -f; declare -p | grep -E "^declare [^ ]+ [A-Za-z_]+=" |
      grep -vE " (BASH[A-Z_]*|FUNCNAME|PIPESTATUS|_|SHELLOPTS|BASHOPTS|GROUPS|RANDOM|SECONDS|SRANDOM|EPOCH[A-Z]*|LINENO|PPID|HOME)="' _ "$copy/uninstall"
  }
  run uninstallDefines "$out"
  assert_success
  shipped=$output
  run uninstallDefines "$src"
  assert_success
  assert_equal "$shipped" "$output"
  assert_output --partial 'DESKTOP_FILE="Korvel.desktop"'
  assert_output --partial 'PlacesBrowserHostDirs ()'
  refute_output --partial 'uninstallModulesLoad'
  refute_output --partial 'modulesLoad ()'
  for script in "$out/Korvel/extra-funcs" "$out/install" "$out/Korvel/uninstall"; do
    # One file: it reads no module beside it.
    run grep -c -E -e '^ *source .*(extra-funcs|install)\.d/' -e '^# BEGIN MODULES' "$script"
    assert_output 0
  done
  run head -n 1 "$out/Korvel/extra-funcs"
  assert_output '# shellcheck shell=bash'
  run head -n 1 "$out/install"
  assert_output '#!/bin/bash'
  run head -n 1 "$out/Korvel/uninstall"
  assert_output '#!/bin/bash'
}

@test "a link in the release input stops staging and names it; the old tree stays" {
  local out="$BATS_TEST_TMPDIR/staged"
  "$STAGE" "$out" "$ASSETS" "$APP"
  ln -s deep/libx.so "$APP/lib/libx.so.1"

  run "$STAGE" "$out" "$ASSETS" "$APP"
  assert_failure 1
  assert_output --partial "$APP/lib/libx.so.1 is neither a regular file nor a directory"
  [[ -f "$out/Korvel/lib/deep/libx.so" && ! -e "$out.new" ]]
}
