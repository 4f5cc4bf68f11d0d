#!/usr/bin/env bats
# The payload header script run for real: the launcher extracts the payload and
# runs it; the header unpacks the archive, runs its install and cleans up.

load test_helper
load "${BATS_TEST_DIRNAME}/../../tests/standin-desktop/desktop"

setup() {
  setup_run_dirs
  fake_root "$BATS_TEST_TMPDIR/root"
}

teardown() {
  standin_stop
  # A helper of the slow install that outlived a failed case.
  [[ ! -f ${RECORD:-}/helper ]] || kill "$(<"$RECORD/helper")" 2>/dev/null || true
}

# Nothing may be left in the temporary area: no payload file, no extraction
# directory.
assert_tmp_clean() {
  run find "$RUN_TMP" -mindepth 1
  assert_success
  assert_output ""
}

@test "runs install with -st and the token, in the start directory, and cleans up" {
  local pkg="$BATS_TEST_TMPDIR/Korvel_installer_a\$c'd.lin"
  make_package "$BATS_TEST_TMPDIR/root" "$pkg"
  echo "from the start directory" >"$RUN_DIR/LaunchParams.cfg"

  run_package "$pkg"
  assert_success
  assert_output "Installing Korvel..."
  run recorded_args
  assert_output "$(printf '%s\n' -st "a\$c'd")"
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

@test "the status of install is the package's status; install names its own failures" {
  local status
  for status in 1 3; do
    fake_root "$BATS_TEST_TMPDIR/failing-$status" "$status"
    make_package "$BATS_TEST_TMPDIR/failing-$status" "$BATS_TEST_TMPDIR/p$status.lin"
    rm -f "$RECORD/args"
    run_package "$BATS_TEST_TMPDIR/p$status.lin"
    assert_failure "$status"
    assert_output "Installing Korvel..."
    [[ -f "$RECORD/args" ]]
    assert_tmp_clean
  done
}

@test "an extraction directory that cannot be removed gives rm's status after a good install" {
  # The recording install also leaves a directory that cannot be emptied.
  # shellcheck disable=SC2016 # the line is for the recording install to expand
  sed -i '2i mkdir -p "$(dirname "$0")/stuck/in" && chmod 0555 "$(dirname "$0")/stuck"' \
    "$BATS_TEST_TMPDIR/root/install"
  make_package "$BATS_TEST_TMPDIR/root" "$BATS_TEST_TMPDIR/p.lin"

  run_package "$BATS_TEST_TMPDIR/p.lin"
  chmod -R u+w "$RUN_TMP"
  assert_failure 1
  assert_line --index 0 "Installing Korvel..."
  assert_line --partial "rm: cannot remove"
  [[ -f "$RECORD/args" ]]
}

# Each case is a payload that must not get as far as running install.
@test "a damaged archive or a header one line too long: install never runs, tar's status and the reason" {
  local archive="$BATS_TEST_TMPDIR/a.tar.bz2" header="$BATS_TEST_TMPDIR/header"
  make_archive "$BATS_TEST_TMPDIR/root" "$archive"
  make_header "$header" "$(bzip2 -dc -- "$archive" | wc -c)"
  local half=$(($(stat -c %s "$archive") / 2))

  # Damaged: bytes in the middle of the stream overwritten.
  cp "$archive" "$BATS_TEST_TMPDIR/damaged"
  printf 'XXXXXXXXXXXXXXXX' | dd of="$BATS_TEST_TMPDIR/damaged" bs=1 seek="$half" conv=notrunc status=none
  cat "$header" "$BATS_TEST_TMPDIR/damaged" >"$BATS_TEST_TMPDIR/damaged.payload"
  "$ASSEMBLE" --payload "$BATS_TEST_TMPDIR/damaged.payload" "$LAUNCHER" "$BATS_TEST_TMPDIR/damaged.lin"

  # Truncated: the stream cut short.
  head -c "$half" "$archive" >"$BATS_TEST_TMPDIR/cut"
  cat "$header" "$BATS_TEST_TMPDIR/cut" >"$BATS_TEST_TMPDIR/cut.payload"
  "$ASSEMBLE" --payload "$BATS_TEST_TMPDIR/cut.payload" "$LAUNCHER" "$BATS_TEST_TMPDIR/cut.lin"

  # One header line more, with the same tail start line: tar gets "exit".
  sed '3a\
' "$header" >"$BATS_TEST_TMPDIR/longer"
  [[ $(wc -l <"$BATS_TEST_TMPDIR/longer") == $(($(wc -l <"$header") + 1)) ]]
  make_package "$BATS_TEST_TMPDIR/root" "$BATS_TEST_TMPDIR/longer.lin" --header "$BATS_TEST_TMPDIR/longer"

  # The same two with the block index of the sound archive, as the launcher's
  # decoder reads it: it fails on the damaged block, and refuses the cut
  # stream, which bzip2 then unpacks as far as it goes.
  make_package "$BATS_TEST_TMPDIR/root" "$BATS_TEST_TMPDIR/sound.lin"
  objcopy --dump-section ".payload.index=$BATS_TEST_TMPDIR/index" "$BATS_TEST_TMPDIR/sound.lin" "$BATS_TEST_TMPDIR/scratch"
  local pkg
  for pkg in damaged cut; do
    objcopy --add-section ".payload.index=$BATS_TEST_TMPDIR/index" "$BATS_TEST_TMPDIR/$pkg.lin" \
      "$BATS_TEST_TMPDIR/$pkg-decoded.lin"
  done

  for pkg in damaged cut longer damaged-decoded cut-decoded; do
    rm -f "$RECORD/args"
    run_package "$BATS_TEST_TMPDIR/$pkg.lin"
    echo "case $pkg"
    assert_failure 2
    assert_line --index 0 "Installing Korvel..."
    assert_output --partial "tar"
    assert_line --index -1 "Korvel could not be installed: the archive is damaged"
    # The decoder served, and named the block.
    [[ $pkg != damaged-decoded ]] || assert_output --partial "korvel-payload-decoder: the archive is damaged (bzip2 block 1 of 1)"
    [[ ! -e "$RECORD/args" ]] || fail "$pkg: install ran"
    assert_tmp_clean
  done
}

@test "where the launcher's decoder cannot serve, bzip2 unpacks the archive and install runs" {
  local d="$BATS_TEST_TMPDIR"
  make_package "$d/root" "$d/sound.lin"
  objcopy --dump-section ".payload=$d/payload" --dump-section ".payload.index=$d/index" "$d/sound.lin" "$d/scratch"
  # No index; an index with a byte flipped.
  "$ASSEMBLE" --payload "$d/payload" "$LAUNCHER" "$d/none.lin"
  printf '\x55' | dd of="$d/index" bs=1 seek=40 conv=notrunc status=none
  objcopy --update-section ".payload.index=$d/index" "$d/sound.lin" "$d/flipped.lin"
  local pkg
  for pkg in none flipped; do
    rm -f "$RECORD/args"
    run_package "$d/$pkg.lin"
    echo "case $pkg"
    assert_success
    [[ -e "$RECORD/args" ]] || fail "$pkg: install did not run"
    assert_tmp_clean
  done
  # The payload alone, where a decoder named from outside does not exist.
  chmod 0700 "$d/payload"
  rm -f "$RECORD/args"
  KORVEL_DECODER=/nonexistent/decoder run_package "$d/payload"
  assert_success
  [[ -e "$RECORD/args" ]] || fail "the payload alone: install did not run"
}

# make_cut_package: builds $BATS_TEST_TMPDIR/cut.lin, a package whose
# digest is whole but whose archive ends after 100 bytes, so that the header
# runs and fails.
make_cut_package() {
  local archive="$BATS_TEST_TMPDIR/a.tar.bz2"
  make_archive "$BATS_TEST_TMPDIR/root" "$archive"
  head -c 100 "$archive" >"$BATS_TEST_TMPDIR/cut"
  make_header "$BATS_TEST_TMPDIR/header"
  cat "$BATS_TEST_TMPDIR/header" "$BATS_TEST_TMPDIR/cut" >"$BATS_TEST_TMPDIR/cut.payload"
  "$ASSEMBLE" --payload "$BATS_TEST_TMPDIR/cut.payload" "$LAUNCHER" "$BATS_TEST_TMPDIR/cut.lin"
}

# notifications_but_updates: the calls the service received, but the
# progress notification's updates in place, which come as the unpacking's
# pace gives them.
notifications_but_updates() {
  standin_notifications | grep -v '^Notify "Korvel" [1-9][0-9]* '
}

# The notifications of a damaged archive: the start, which stays until the
# outcome, then its failure in the start's place (the start closed by its
# holder and by the failure's sender, the failure a new one); none while a
# terminal shows standard error.
@test "without a terminal the header shows the start, then closes it for the failure" {
  make_cut_package
  standin_start --notifications --no-unity --no-compiz --no-firefox

  run_package "$BATS_TEST_TMPDIR/cut.lin"
  assert_failure 2
  run notifications_but_updates
  assert_output - <<'EOF'
Notify "Korvel" 0 "" "Installing Korvel..." "" [] {"urgency": 1, "desktop-entry": "Korvel", "value": 0} 0
CloseNotification 1
CloseNotification 1
Notify "Korvel" 0 "" "Korvel could not be installed: the archive is damaged" "" [] {"urgency": 2, "desktop-entry": "Korvel"} 0
EOF

  # script gives the package a terminal; its status comes back with -e.
  run script -qec "cd $(printf '%q' "$RUN_DIR") && TMPDIR=$(printf '%q' "$RUN_TMP") $(printf '%q' "$BATS_TEST_TMPDIR/cut.lin")" /dev/null
  assert_failure 2
  assert_output --partial "Korvel could not be installed: the archive is damaged"
  run notifications_but_updates
  assert_equal "${#lines[@]}" 4
  assert_tmp_clean
}

@test "an 8-byte payload stops in the launcher before any header runs" {
  printf '#!/bin/\n' >"$BATS_TEST_TMPDIR/eight"
  [[ $(stat -c %s "$BATS_TEST_TMPDIR/eight") == 8 ]]
  "$ASSEMBLE" --payload "$BATS_TEST_TMPDIR/eight" "$LAUNCHER" "$BATS_TEST_TMPDIR/eight.lin"

  run_package "$BATS_TEST_TMPDIR/eight.lin"
  assert_failure 1
  assert_output "$(printf '%s\n' "File corrupted..." "Korvel could not be installed: the download is damaged or incomplete")"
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
  [[ "$(cat "$RECORD/extraction-dir")" == "$RUN_TMP"/korvel-header-* ]]
  assert_tmp_clean
}

# A PATH with links to what the header and the recording install run, less
# <missing>.
path_without() { # <dir> <missing>
  local name
  mkdir -p -- "$1"
  for name in tar bzip2 mktemp tail rm cat dirname; do
    [[ $name == "$2" ]] || ln -s -- "$(command -v "$name")" "$1/$name"
  done
}

@test "a missing tar or bzip2 is named as such; nothing is unpacked and install never runs" {
  make_package "$BATS_TEST_TMPDIR/root" "$BATS_TEST_TMPDIR/p.lin"
  local missing
  for missing in bzip2:bzip2 tar:tar; do
    path_without "$BATS_TEST_TMPDIR/bin-${missing%:*}" "${missing%:*}"
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    run env PATH="$BATS_TEST_TMPDIR/bin-${missing%:*}" TMPDIR="$RUN_TMP" RECORD="$RECORD" \
      /bin/bash -c 'cd "$1" && exec "$2"' _ "$RUN_DIR" "$BATS_TEST_TMPDIR/p.lin"
    echo "case $missing"
    assert_failure 1
    assert_line --index 0 "Installing Korvel..."
    assert_line --index -1 "Korvel could not be installed: a command it needs is missing: ${missing%:*} (${missing#*:})"
    [[ ! -e "$RECORD/args" ]] || fail "install ran"
    assert_tmp_clean
  done
}

@test "a relative temporary directory beginning with - is a directory, never an option" {
  make_package "$BATS_TEST_TMPDIR/root" "$BATS_TEST_TMPDIR/Korvel_installer_T.lin"
  mkdir -p -- "$RUN_DIR/-i"
  RUN_TMP=-i run_package "$BATS_TEST_TMPDIR/Korvel_installer_T.lin"
  assert_success
  assert_output "Installing Korvel..."
  run recorded_args
  assert_output "$(printf '%s\n' -st T)"
  [[ "$(cat "$RECORD/extraction-dir")" == "$RUN_DIR/-i/korvel-header-"* ]]
  run find "$RUN_DIR/-i" -mindepth 1
  assert_output ""
}

# start_time <pid>: the start time of a process, as /proc/PID/stat gives it.
start_time() {
  local stat
  read -r stat <"/proc/$1/stat"
  read -ra stat <<<"${stat##*) }"
  printf '%s\n' "${stat[19]}"
}

@test "a later run removes what an ended header left, and only that" {
  make_package "$BATS_TEST_TMPDIR/root" "$BATS_TEST_TMPDIR/p.lin"
  sleep 60 &
  local live=$! gone
  sleep 0 &
  gone=$!
  wait "$gone"
  # A header killed with its session, not yet reaped: its parent, which
  # never waits, holds it as a zombie. The child outlives bash's exec, or
  # bash would reap it before.
  local zombie_record=$BATS_TEST_TMPDIR/zombie holder zombie
  bash -c 'sleep 1 & printf "%s\n" "$!" >"$1"; exec sleep 60' _ "$zombie_record" &
  holder=$!
  wait_for 100 test -s "$zombie_record"
  zombie=$(<"$zombie_record")
  wait_for 100 bash -c '[[ $(<"/proc/$1/stat") == *") Z "* ]]' _ "$zombie"
  local zombie_dir
  zombie_dir="$RUN_TMP/korvel-header-$zombie-$(start_time "$zombie")-AbCdEf"
  # A header ended alone, whose install still runs from its directory.
  local orphan_dir="$RUN_TMP/korvel-header-$gone-2-OrPhAn" orphan
  mkdir -p -- "$orphan_dir"
  printf 'sleep 60\n' >"$orphan_dir/install"
  /bin/bash "$orphan_dir/install" &
  orphan=$!
  local dead_dir="$RUN_TMP/korvel-header-$gone-12345-AbCdEf" live_dir
  live_dir="$RUN_TMP/korvel-header-$live-$(start_time "$live")-AbCdEf"
  local other="$BATS_TEST_TMPDIR/other" kept=(
    "$live_dir" "$RUN_TMP/korvel-header-x-1-AbCdEf" "$RUN_TMP/korvel-header-$gone--AbCdEf" "$RUN_TMP/unrelated"
  )
  mkdir -p -- "$dead_dir/Korvel" "$zombie_dir" "${kept[@]}" "$other"
  : >"$dead_dir/Korvel/file"
  # A link by that name is no directory of the header's: neither it nor
  # where it leads goes.
  ln -s -- "$other" "$RUN_TMP/korvel-header-$gone-1-AbCdEf"

  run_package "$BATS_TEST_TMPDIR/p.lin"
  kill "$live" "$holder" "$orphan"
  assert_success
  [[ ! -e $dead_dir ]] || fail "the ended header's directory is still there"
  [[ ! -e $zombie_dir ]] || fail "the directory of a header that waits to be reaped is still there"
  local dir
  for dir in "${kept[@]}" "$orphan_dir" "$other" "$RUN_TMP/korvel-header-$gone-1-AbCdEf"; do
    [[ -d $dir ]] || fail "$dir was removed"
  done
}

# wait_launcher <pid>: waits up to 20 s for the started package and sets
# STATUS to its exit status; one that runs on is ended, so that a failing
# case fails instead of holding the suite.
wait_launcher() {
  local stat
  for _ in {1..200}; do
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || break
    [[ ${stat##*) } != Z* ]] || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  STATUS=0
  wait "$1" || STATUS=$?
}

# A recording install that starts a helper in the background, as the icon
# registrations are, and waits for it.
slow_root() { # <dir>
  fake_root "$1"
  sed -i '2i sleep 617 & echo "$!" >"$RECORD/helper"; : >"$RECORD/ready"; wait' "$1/install"
}

@test "an install ended by SIGKILL is named, what it started ends, and nothing is left" {
  slow_root "$BATS_TEST_TMPDIR/slow"
  make_package "$BATS_TEST_TMPDIR/slow" "$BATS_TEST_TMPDIR/slow.lin"
  env -C "$RUN_DIR" TMPDIR="$RUN_TMP" RECORD="$RECORD" "$BATS_TEST_TMPDIR/slow.lin" \
    >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" &
  local launcher=$! install
  wait_for 100 test -e "$RECORD/ready"
  install=$(pgrep -o -f "^/bin/bash $RUN_TMP/.*/install")
  kill -KILL "$install"
  wait_launcher "$launcher"
  assert_equal "$STATUS" 137
  run tail -n 1 "$BATS_TEST_TMPDIR/err"
  assert_output "Korvel could not be installed: the installation was ended by SIGKILL"
  run ps -o stat= -p "$(<"$RECORD/helper")"
  [[ -z $output || $output == Z* ]] || fail "the helper still runs: $output"
  assert_tmp_clean
}

@test "with a home whose name is not UTF-8 the notifications still come, without the icon" {
  make_cut_package
  standin_start --notifications --no-unity --no-compiz --no-firefox
  local name home icon shown
  # Each case: the home's name, and whether its icon can be named.
  for name in $'caf\xc3\xa9:yes' $'caf\xe9:no'; do
    home=$BATS_TEST_TMPDIR/${name%:*}
    icon=$home/.local/share/icons/hicolor/128x128/apps/Brenmoor.png
    mkdir -p -- "${icon%/*}"
    : >"$icon"
    HOME=$home XDG_DATA_HOME=$home/.local/share run_package "$BATS_TEST_TMPDIR/cut.lin"
    assert_failure 2
    shown=""
    [[ ${name#*:} == no ]] || shown=$icon
    run notifications_but_updates
    assert_line --index -4 "Notify \"Korvel\" 0 \"$shown\" \"Installing Korvel...\" \"\" [] {\"urgency\": 1, \"desktop-entry\": \"Korvel\", \"value\": 0} 0"
    assert_line --index -3 --regexp '^CloseNotification [0-9]+$'
    assert_line --index -2 --regexp '^CloseNotification [0-9]+$'
    assert_line --index -1 --partial "Notify \"Korvel\" 0 \"$shown\" \"Korvel could not be installed: the archive is damaged\""
  done
}

@test "Ctrl-\\ (SIGQUIT to the job) ends the install as Ctrl-C does: 130, nothing runs on, nothing is left" {
  slow_root "$BATS_TEST_TMPDIR/slow"
  make_package "$BATS_TEST_TMPDIR/slow" "$BATS_TEST_TMPDIR/slow.lin"
  set -m
  env -C "$RUN_DIR" TMPDIR="$RUN_TMP" RECORD="$RECORD" "$BATS_TEST_TMPDIR/slow.lin" \
    >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" &
  local launcher=$!
  set +m
  wait_for 100 test -e "$RECORD/ready"
  # As a terminal sends it: to the whole foreground job.
  kill -QUIT -- "-$launcher"
  wait_launcher "$launcher"
  assert_equal "$STATUS" 130
  run ps -o stat= -p "$(<"$RECORD/helper")"
  [[ -z $output || $output == Z* ]] || fail "the helper still runs: $output"
  assert_tmp_clean
}
