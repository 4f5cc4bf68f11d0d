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

# The sanitizer build links the launcher dynamically, against its runtime.
skip_unless_static_build() {
  if grep -q '^KORVEL_SANITIZE:BOOL=ON$' "$KORVEL_BUILD_DIR/CMakeCache.txt"; then
    skip "the sanitizer build links the launcher dynamically"
  fi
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
  skip_unless_static_build
  local file
  for file in "$KORVEL_BUILD_DIR/launcher/launcher" "$KORVEL_BUILD_DIR/Korvel_installer.lin"; do
    run readelf -l -W -- "$file"
    assert_success
    assert_line --regexp '^ +LOAD '
    refute_line --regexp '^ +INTERP '
    run readelf -d -W -- "$file"
    assert_success
    refute_output --partial '(NEEDED)'
  done
}

@test "the launcher runs in a root that holds nothing but itself and /proc" {
  skip_unless_static_build
  bwrap --unshare-all --ro-bind / / true 2>/dev/null || skip "bubblewrap cannot make a sandbox here"
  # The payload is a second launcher whose own payload is no program: the
  # message of the inner one shows that both ran without a C library or a
  # loader on the machine, and the outer one passes its status on.
  printf 'no interpreter line, not a program\n' >"$BATS_TEST_TMPDIR/not-a-program"
  make_package "$BATS_TEST_TMPDIR/not-a-program" "$BATS_TEST_TMPDIR/inner"
  make_package "$BATS_TEST_TMPDIR/inner" "$BATS_TEST_TMPDIR/outer"

  run --separate-stderr bwrap --unshare-all --clearenv --setenv TMPDIR /tmp \
    --tmpfs / --proc /proc --bind "$TMPDIR" /tmp --ro-bind "$BATS_TEST_TMPDIR/outer" /Korvel_installer_x.lin \
    --chdir / /Korvel_installer_x.lin
  assert_equal "$status" 127
  assert_equal "$stderr" "Korvel could not be installed: the installer could not be started (Exec format error)"
  assert_output ""
  run ls -A -- "$TMPDIR"
  assert_output ""
}
