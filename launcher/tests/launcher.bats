#!/usr/bin/env bats
# The built launcher run by an ordinary user, as a downloaded package is run:
# with a .payload section attached by objcopy.

# shellcheck disable=SC2154 # bats' run sets status and stderr
load "${BATS_TEST_DIRNAME}/../../tests/lib/common"
bats_require_minimum_version 1.5.0

setup() {
  export TMPDIR="$BATS_TEST_TMPDIR/tmp"
  mkdir -p -- "$TMPDIR"
  RECORD="$BATS_TEST_TMPDIR/record"
  export RECORD
}

# Attaches the file <payload> to a copy of the built launcher at <package>.
make_package() { # <payload> <package>
  cp -- "$KORVEL_BUILD_DIR/launcher/launcher" "$2"
  objcopy --add-section ".payload=$1" "$2"
}

@test "the payload runs privately as the user, gets every argument whole and is removed" {
  local payload="$BATS_TEST_TMPDIR/payload"
  cat >"$payload" <<'SCRIPT'
#!/bin/bash
printf '%s\n' "$(stat -c '%a %U' -- "$0")" "$(dirname -- "$0")" "$PWD" >"$RECORD"
printf '[%s]\n' "$@" >>"$RECORD"
exit 7
SCRIPT
  local dir="$BATS_TEST_TMPDIR/Down loads"
  mkdir -p -- "$dir"
  make_package "$payload" "$dir/Korvel_installer_tok en.lin"

  cd "$dir"
  # shellcheck disable=SC2016 # literal dollars must arrive unexpanded
  run ./"Korvel_installer_tok en.lin" "" "a  b" '$HOME' '*'
  assert_equal "$status" 7
  run cat -- "$RECORD"
  # shellcheck disable=SC2016 # the payload prints the literal it got
  assert_output "$(printf '%s\n' "700 $(id -un)" "$TMPDIR" "$dir" '[]' '[a  b]' '[$HOME]' '[*]')"
  run ls -A -- "$TMPDIR"
  assert_output ""

  # Without arguments the token of the name is passed on.
  run ./"Korvel_installer_tok en.lin"
  run cat -- "$RECORD"
  assert_line --index 3 "[-st]"
  assert_line --index 4 "[tok en]"
}

@test "a missing section and an unusable temp dir are reported with their statuses" {
  make_package /dev/null "$BATS_TEST_TMPDIR/empty-section"
  run --separate-stderr "$BATS_TEST_TMPDIR/empty-section"
  assert_equal "$status" 1
  assert_equal "$stderr" "File corrupted..."
  assert_output ""

  printf '#!/bin/bash\nexit 0\n' >"$BATS_TEST_TMPDIR/payload"
  make_package "$BATS_TEST_TMPDIR/payload" "$BATS_TEST_TMPDIR/package"
  TMPDIR="" run --separate-stderr "$BATS_TEST_TMPDIR/package"
  assert_equal "$status" 2
  assert_equal "$stderr" "Can't extract data..."
  TMPDIR="$BATS_TEST_TMPDIR/missing" run --separate-stderr "$BATS_TEST_TMPDIR/package"
  assert_equal "$status" 2
  run ls -A -- "$TMPDIR"
  assert_output ""
}

@test "the launcher and the package need no program interpreter and no shared library" {
  local package="$KORVEL_BUILD_DIR/Korvel_installer.lin"
  # The sanitizer build links the launcher dynamically and makes no package.
  [[ -f "$package" ]] || skip "this build makes no package"
  local file
  for file in "$KORVEL_BUILD_DIR/launcher/launcher" "$package"; do
    run readelf -l -W -- "$file"
    assert_success
    assert_line --regexp '^ +LOAD '
    refute_line --regexp '^ +INTERP '
    run readelf -d -W -- "$file"
    assert_success
    refute_output --partial '(NEEDED)'
  done
}
