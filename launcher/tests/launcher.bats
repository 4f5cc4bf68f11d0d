#!/usr/bin/env bats
# The built launcher run by an ordinary user, as a downloaded package is run:
# with a .payload section attached by objcopy.

# shellcheck disable=SC2154 # bats' run sets status and stderr
load "${BATS_TEST_DIRNAME}/../../tests/lib/common"
load "${BATS_TEST_DIRNAME}/../../tests/standin-desktop/desktop"
bats_require_minimum_version 1.5.0

DAMAGED="Korvel could not be installed: the download is damaged or incomplete"

setup() {
  export TMPDIR="$BATS_TEST_TMPDIR/tmp"
  mkdir -p -- "$TMPDIR"
  RECORD="$BATS_TEST_TMPDIR/record"
  export RECORD
}

teardown() {
  standin_stop
}

# The sanitizer build links the launcher dynamically, against its runtime.
skip_unless_static_build() {
  if grep -q '^KORVEL_SANITIZE:BOOL=ON$' "$KORVEL_BUILD_DIR/CMakeCache.txt"; then
    skip "the sanitizer build links the launcher dynamically"
  fi
}

# Attaches the file <payload> to a copy of the built launcher at <package>,
# after its SHA-256 digest, as the package build does.
make_package() { # <payload> <package>
  local sum
  sum=$(sha256sum <"$1")
  tr a-f A-F <<<"${sum%% *}" | basenc --base16 -d >"$2.sha256"
  cp -- "$KORVEL_BUILD_DIR/launcher/launcher" "$2"
  objcopy --add-section ".payload.sha256=$2.sha256" "$2"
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

  # Without arguments the token of the file's name is passed on, as one
  # word; one that could split into words or pass for an option is named
  # and left out.
  mv -- "Korvel_installer_tok en.lin" "Korvel_installer_tok.lin"
  run ./"Korvel_installer_tok.lin"
  run cat -- "$RECORD"
  assert_line --index 3 "[-st]"
  assert_line --index 4 "[tok]"
  local name current="Korvel_installer_tok.lin"
  for name in "Korvel_installer_tok en.lin" "Korvel_installer_-j evil (1).lin" $'Korvel_installer_a\nb.lin'; do
    mv -- "$current" "$name"
    current=$name
    run --separate-stderr ./"$name"
    assert_equal "$name: $stderr" "$name: Korvel: the invocation token in this file's name is left out: it holds a blank or a control character, or begins with \"-\""
    run cat -- "$RECORD"
    # No argument: printf's one "[]" for none.
    assert_equal "$name: ${#lines[@]} ${lines[3]}" "$name: 4 []"
  done
}

@test "a run killed with its session leaves its payload file only until the next run, which keeps a live run's" {
  local payload="$BATS_TEST_TMPDIR/payload" fifo="$BATS_TEST_TMPDIR/fifo"
  mkfifo -- "$fifo"
  # Held runs say where their payload file is, then wait on the fifo.
  cat >"$payload" <<SCRIPT
#!/bin/bash
[[ \$1 == hold* ]] || exit 0
printf '%s\\n' "\$0" >"$BATS_TEST_TMPDIR/\$1"
read -r _ <"$fifo"
SCRIPT
  make_package "$payload" "$BATS_TEST_TMPDIR/package"

  # Killed with its whole session, as a closed desktop session ends it.
  setsid "$BATS_TEST_TMPDIR/package" hold-killed &
  local killed=$!
  wait_for 100 test -s "$BATS_TEST_TMPDIR/hold-killed"
  kill -s KILL -- "-$killed"
  wait "$killed" || :
  local stale
  stale=$(<"$BATS_TEST_TMPDIR/hold-killed")
  assert [ -f "$stale" ]

  # The next run takes the stale file away before its payload runs.
  "$BATS_TEST_TMPDIR/package" hold-live &
  local live=$!
  wait_for 100 test -s "$BATS_TEST_TMPDIR/hold-live"
  assert [ ! -e "$stale" ]
  local held
  held=$(<"$BATS_TEST_TMPDIR/hold-live")
  run ls -A -- "$TMPDIR"
  assert_output "${held##*/}"

  # A run beside a live one leaves the live one's file be.
  run "$BATS_TEST_TMPDIR/package"
  assert_success
  assert [ -f "$held" ]
  printf '\n' >"$fifo"
  wait "$live"
  run ls -A -- "$TMPDIR"
  assert_output ""
}

@test "a missing section and an unusable temp dir are reported with their statuses and reasons" {
  make_package /dev/null "$BATS_TEST_TMPDIR/empty-section"
  run --separate-stderr "$BATS_TEST_TMPDIR/empty-section"
  assert_equal "$status" 1
  assert_equal "$stderr" "$(printf '%s\n' "File corrupted..." "$DAMAGED")"
  assert_output ""

  printf '#!/bin/bash\nexit 0\n' >"$BATS_TEST_TMPDIR/payload"
  make_package "$BATS_TEST_TMPDIR/payload" "$BATS_TEST_TMPDIR/package"
  local locked="$BATS_TEST_TMPDIR/locked" tmpdir reason
  mkdir -m 0500 -- "$locked"
  while IFS='|' read -r tmpdir reason; do
    TMPDIR=$tmpdir run --separate-stderr "$BATS_TEST_TMPDIR/package"
    assert_equal "$status" 2
    assert_equal "$stderr" "$(printf '%s\n' "Can't extract data..." "Korvel could not be installed: $reason")"
    assert_output ""
  done <<EOF
|no temporary directory: TMPDIR is empty
$BATS_TEST_TMPDIR/missing|the temporary directory $BATS_TEST_TMPDIR/missing cannot be used (No such file or directory)
$locked|the temporary directory $locked cannot be used (Permission denied)
EOF
  assert_equal "$(find "$TMPDIR" "$locked" -mindepth 1)" ""
}

# A notification as the test desktop's service logs it.
notified() { # <text>
  printf 'Notify "Korvel" 0 "" "%s" "" [] {"urgency": 2, "desktop-entry": "Korvel"} 0\n' "$1"
}

@test "without a terminal a failure is also a desktop notification; with one, or without a service, it is not" {
  standin_start --notifications --no-unity --no-compiz --no-firefox
  make_package /dev/null "$BATS_TEST_TMPDIR/empty-section"
  printf '#!/bin/bash\nexit 0\n' >"$BATS_TEST_TMPDIR/payload"
  make_package "$BATS_TEST_TMPDIR/payload" "$BATS_TEST_TMPDIR/package"
  local odd="$BATS_TEST_TMPDIR/a \"quoted\" \\ dir"

  run --separate-stderr "$BATS_TEST_TMPDIR/empty-section"
  assert_equal "$status" 1
  TMPDIR=$odd run --separate-stderr "$BATS_TEST_TMPDIR/package"
  assert_equal "$status" 2
  # A name that is not UTF-8, which a notification cannot carry, as a home
  # named in another encoding gives: the byte shows as U+FFFD.
  TMPDIR=$BATS_TEST_TMPDIR/$'caf\xe9' run --separate-stderr "$BATS_TEST_TMPDIR/package"
  local replacement=$'\xef\xbf\xbd'
  assert_equal "$status" 2
  # The notification carries the line as it stands, quotes and backslash too.
  run standin_notifications
  assert_output "$(notified "$DAMAGED")
$(notified "Korvel could not be installed: the temporary directory $odd cannot be used (No such file or directory)")
$(notified "Korvel could not be installed: the temporary directory $BATS_TEST_TMPDIR/caf$replacement cannot be used (No such file or directory)")"

  # From a terminal the line is shown there, and nothing else.
  run script -qec "$(printf '%q' "$BATS_TEST_TMPDIR/empty-section")" /dev/null
  assert_equal "$status" 1
  assert_equal "${output//$'\r'/}" "$(printf '%s\n' "File corrupted..." "$DAMAGED")"
  assert_equal "$(standin_notifications | wc -l)" 3

  # A bus without the service: the same line and status, silently.
  kill "$(<"$KORVEL_STANDIN_ROOT/state/notifications.pid")"
  run --separate-stderr "$BATS_TEST_TMPDIR/empty-section"
  assert_equal "$status" 1
  assert_equal "$stderr" "$(printf '%s\n' "File corrupted..." "$DAMAGED")"
}

@test "a session bus that never answers holds the launcher up only for a bounded time" {
  standin_start --notifications --no-unity --no-compiz --no-firefox
  make_package /dev/null "$BATS_TEST_TMPDIR/empty-section"
  local bus
  bus=$(<"$KORVEL_STANDIN_ROOT/state/bus.pid")
  # A stopped bus takes the connection but never completes it, which gdbus's
  # own call timeout does not cover.
  kill -STOP "$bus"
  run --separate-stderr timeout 60 "$BATS_TEST_TMPDIR/empty-section"
  kill -CONT "$bus"
  assert_equal "$status" 1
  assert_equal "$stderr" "$(printf '%s\n' "File corrupted..." "$DAMAGED")"
  # Its gdbus did not outlive it.
  run pgrep -u "$(id -u)" -f "gdbus call --session .*the download is damaged"
  assert_failure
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

@test "a launcher that cannot read its own file says so, not that the download is damaged" {
  skip_unless_static_build
  bwrap --unshare-all --ro-bind / / true 2>/dev/null || skip "bubblewrap cannot make a sandbox here"
  printf '#!/bin/bash\nexit 0\n' >"$BATS_TEST_TMPDIR/payload"
  make_package "$BATS_TEST_TMPDIR/payload" "$BATS_TEST_TMPDIR/package"
  # No /proc, as in a sandbox that hides it.
  run --separate-stderr bwrap --unshare-all --clearenv --setenv TMPDIR /tmp \
    --tmpfs / --bind "$TMPDIR" /tmp --ro-bind "$BATS_TEST_TMPDIR/package" /Korvel_installer_x.lin \
    --chdir / /Korvel_installer_x.lin
  assert_equal "$status" 1
  assert_equal "$stderr" \
    "Korvel could not be installed: the installer could not read its own file /proc/self/exe (No such file or directory)"
  run ls -A -- "$TMPDIR"
  assert_output ""
}
