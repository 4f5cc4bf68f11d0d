#!/usr/bin/env bats
# Two clean builds from the same sources give bit-identical package files, even
# in different build directories and under different umasks.

load test_helper

# Configures and builds only the package into a fresh directory.
build_package() { # <build-dir> <umask>
  (
    umask "$2"
    unset SOURCE_DATE_EPOCH
    cmake -S "$KORVEL_SOURCE_DIR" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$1" --target korvel_package >/dev/null
  )
}

@test "two clean builds give the same package, byte for byte" {
  local one="$BATS_TEST_TMPDIR/one" two="$BATS_TEST_TMPDIR/build two"
  build_package "$one" 022
  build_package "$two" 077

  cmp "$one/Korvel_installer.lin" "$two/Korvel_installer.lin"
  run "$TOOL" verify "$two/Korvel_installer.lin"
  assert_success
}
