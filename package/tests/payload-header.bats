#!/usr/bin/env bats
# The payload header script run for real: the launcher extracts the payload and
# runs it; the header unpacks the archive, runs its install and cleans up.

load test_helper

setup() {
  setup_run_dirs
  fake_root "$BATS_TEST_TMPDIR/root"
}

# Nothing may be left in the temporary area: no payload file, no extraction
# directory.
assert_tmp_clean() {
  run find "$RUN_TMP" -mindepth 1
  assert_success
  assert_output ""
}

@test "runs install with -st and the token, in the start directory, and cleans up" {
  local pkg="$BATS_TEST_TMPDIR/Korvel_installer_a b\$c'd.lin"
  make_package "$BATS_TEST_TMPDIR/root" "$pkg"
  echo "from the start directory" >"$RUN_DIR/LaunchParams.cfg"

  run_package "$pkg"
  assert_success
  assert_output "Installing Korvel..."
  run recorded_args
  assert_output "$(printf '%s\n' -st "a b\$c'd")"
  assert_equal "$(cat "$RECORD/cwd")" "$RUN_DIR"
  # LaunchParams.cfg comes from where the launcher started, not the archive.
  assert_equal "$(cat "$RECORD/params")" "from the start directory"
  [[ "$(cat "$RECORD/extraction-dir")" == "$RUN_TMP"/* ]]
  assert_tmp_clean
}

@test "passes the launcher's own arguments on whole, and none when there is no token" {
  local pkg="$BATS_TEST_TMPDIR/plain.lin"
  make_package "$BATS_TEST_TMPDIR/root" "$pkg"

  run_package "$pkg"
  assert_success
  [[ -f "$RECORD/args" && ! -s "$RECORD/args" ]]

  # shellcheck disable=SC2016 # a literal $HOME must arrive unexpanded
  local args=("two words" "'quoted'" '"double"' '$HOME' '*' "" "tab	new
line")
  run_package "$pkg" "${args[@]}"
  assert_success
  mapfile -d '' -t got <"$RECORD/args"
  assert_equal "${#got[@]}" "${#args[@]}"
  local i
  for i in "${!args[@]}"; do
    assert_equal "${got[i]}" "${args[i]}"
  done
  assert_tmp_clean
}

@test "the status of install is dropped: install ending with 1 still gives 0" {
  fake_root "$BATS_TEST_TMPDIR/failing" 1
  make_package "$BATS_TEST_TMPDIR/failing" "$BATS_TEST_TMPDIR/p.lin"

  run_package "$BATS_TEST_TMPDIR/p.lin"
  assert_success
  [[ -f "$RECORD/args" ]]
  assert_tmp_clean
}

# Each case is a payload that must not get as far as running install.
@test "a damaged archive or a header one line too long: install never runs, status 0" {
  local archive="$BATS_TEST_TMPDIR/a.tar.bz2"
  make_archive "$BATS_TEST_TMPDIR/root" "$archive"
  local half=$(($(stat -c %s "$archive") / 2))

  # Damaged: bytes in the middle of the stream overwritten.
  cp "$archive" "$BATS_TEST_TMPDIR/damaged"
  printf 'XXXXXXXXXXXXXXXX' | dd of="$BATS_TEST_TMPDIR/damaged" bs=1 seek="$half" conv=notrunc status=none
  cat "$KORVEL_SOURCE_DIR/package/header" "$BATS_TEST_TMPDIR/damaged" >"$BATS_TEST_TMPDIR/damaged.payload"
  "$ASSEMBLE" --payload "$BATS_TEST_TMPDIR/damaged.payload" "$LAUNCHER" "$BATS_TEST_TMPDIR/damaged.lin"

  # Truncated: the stream cut short.
  head -c "$half" "$archive" >"$BATS_TEST_TMPDIR/cut"
  cat "$KORVEL_SOURCE_DIR/package/header" "$BATS_TEST_TMPDIR/cut" >"$BATS_TEST_TMPDIR/cut.payload"
  "$ASSEMBLE" --payload "$BATS_TEST_TMPDIR/cut.payload" "$LAUNCHER" "$BATS_TEST_TMPDIR/cut.lin"

  # One header line more, with the same tail start line: tar gets "exit".
  sed '3a\
' "$KORVEL_SOURCE_DIR/package/header" >"$BATS_TEST_TMPDIR/header9"
  [[ $(wc -l <"$BATS_TEST_TMPDIR/header9") == 9 ]]
  make_package "$BATS_TEST_TMPDIR/root" "$BATS_TEST_TMPDIR/header9.lin" --header "$BATS_TEST_TMPDIR/header9"

  local pkg
  for pkg in damaged cut header9; do
    rm -f "$RECORD/args"
    run_package "$BATS_TEST_TMPDIR/$pkg.lin"
    echo "case $pkg"
    assert_success
    assert_line --index 0 "Installing Korvel..."
    assert_output --partial "tar"
    [[ ! -e "$RECORD/args" ]] || fail "$pkg: install ran"
    assert_tmp_clean
  done
}

@test "an 8-byte payload stops in the launcher before any header runs" {
  printf '#!/bin/\n' >"$BATS_TEST_TMPDIR/eight"
  [[ $(stat -c %s "$BATS_TEST_TMPDIR/eight") == 8 ]]
  "$ASSEMBLE" --payload "$BATS_TEST_TMPDIR/eight" "$LAUNCHER" "$BATS_TEST_TMPDIR/eight.lin"

  run_package "$BATS_TEST_TMPDIR/eight.lin"
  assert_failure 1
  assert_output "File corrupted..."
  assert_tmp_clean
}

@test "a temporary directory with blanks and pattern characters works" {
  RUN_TMP="$BATS_TEST_TMPDIR/t m [p] * \$x"
  mkdir -p "$RUN_TMP"
  make_package "$BATS_TEST_TMPDIR/root" "$BATS_TEST_TMPDIR/Korvel_installer_T.lin"

  run_package "$BATS_TEST_TMPDIR/Korvel_installer_T.lin"
  assert_success
  run recorded_args
  assert_output "$(printf '%s\n' -st T)"
  [[ "$(cat "$RECORD/extraction-dir")" == "$RUN_TMP"/tmp.* ]]
  assert_tmp_clean
}
