#!/usr/bin/env bats
# The background jobs (JobStart, JobWait, JobsEnd, JobsEndDescendants,
# JobInterruptible's command waited for in a trap) with real processes. JobWaitOrPause's pause is fonts.bats' (fc-cache's
# stand-ins); the interrupt of a whole install is tests/e2e/interrupt.bats'.
# shellcheck disable=SC2154 # bats' run sets output, lines and status

bats_require_minimum_version 1.5.0

load '../lib/common'
load 'library-helpers'

setup() {
  library_setup
}

teardown() {
  JobsEnd KILL
  [[ -z ${OUTSIDE-} ]] || kill "$OUTSIDE" 2>/dev/null || :
}

# gone <pid>: 0 once the process has ended (or is a zombie), within 5 s.
gone() {
  local state tries
  for ((tries = 0; tries < 500; tries++)); do
    state=$(ps -o stat= -p "$1") || return 0
    [[ $state == Z* ]] && return 0
    sleep 0.01
  done
  return 1
}

@test "JobWait gives each job's own status once; a name never started or waited for already is 0" {
  local row name expected status
  JobStart ok true
  JobStart three bash -c 'exit 3'
  JobStart termed bash -c 'kill -TERM $$'
  for row in "three|3" "ok|0" "termed|143" "three|0" "never|0"; do
    name=${row%%|*} expected=${row#*|} status=0
    JobWait "$name" || status=$?
    assert_equal "$name: $status" "$name: $expected"
  done
}

@test "a Ctrl-C to the group ends a job started with -i and no other; JobsEnd ends and waits for every job left" {
  # As install runs them: in a process group of its own, which Ctrl-C reaches
  # whole, the script itself going on by its trap.
  cat >"$BATS_TEST_TMPDIR/ctrl-c" <<'EOF_CTRL_C'
source "$1"
JobStart plain sleep 300
JobStart -i interruptible sleep 300
plain=${jobPids[plain]}
# Both at their sleep first: a signal before a job set its own handling
# would try nothing.
sleep 0.2
trap : INT
kill -INT -- "-$$"
status=0
JobWait interruptible || status=$?
printf 'interruptible %s\n' "$status"
[[ ! -e /proc/$plain ]] || echo "plain runs"
JobsEnd
[[ -e /proc/$plain ]] || echo "plain ended"
printf 'left %s\n' "${#jobPids[@]}"
JobWait plain && echo "plain waited for"
EOF_CTRL_C
  run timeout 20 setsid bash "$BATS_TEST_TMPDIR/ctrl-c" "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
  assert_success
  assert_output "$(printf '%s\n' "interruptible 130" "plain runs" "plain ended" "left 0" "plain waited for")"
}

# Run as a script of its own, as install runs it: two jobs, each a shell with
# a child, and with "orphan" a third process whose parent has ended; then
# JobsEndDescendants with the script ignoring SIGTERM, as install's interrupt
# does, and every process it started written to $2.
write_tree_script() {
  cat >"$BATS_TEST_TMPDIR/tree" <<'EOF_TREE'
source "$1"
pids=$2
branch() {
  sleep 300 &
  printf '%s\n' "$!" "$BASHPID" >>"$pids"
  [[ $3 != orphan ]] || (sleep 300 & printf '%s\n' "$!" >>"$pids")
  wait
}
JobStart a branch "$@"
JobStart b branch "$@"
want=4
[[ $3 != orphan ]] || want=6
while (($(wc -l <"$pids") < want)); do sleep 0.01; done
trap '' TERM
JobsEndDescendants "$$"
wait
EOF_TREE
}

@test "JobsEndDescendants ends every process below the script, as a group's leader the orphaned ones too; others stay" {
  local row pid
  write_tree_script
  sleep 300 &
  OUTSIDE=$!
  for row in "alone|" "leader|orphan"; do
    : >"$BATS_TEST_TMPDIR/pids"
    if [[ $row == leader* ]]; then
      timeout 20 setsid bash "$BATS_TEST_TMPDIR/tree" "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" \
        "$BATS_TEST_TMPDIR/pids" orphan
    else
      timeout 20 bash "$BATS_TEST_TMPDIR/tree" "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" \
        "$BATS_TEST_TMPDIR/pids" ""
    fi
    while read -r pid; do
      gone "$pid" || fail "$row: process $pid is still running"
    done <"$BATS_TEST_TMPDIR/pids"
    assert [ -e "/proc/$OUTSIDE" ]
  done
}

@test "a trap that cut JobInterruptible's wait short waits there for its command, whose last line comes first" {
  local out=$BATS_TEST_TMPDIR/out pid
  # The command, sent SIGTERM, takes a while to say its last line.
  timeout 20 bash -c '
    source "$1"
    trap "pkill -TERM -P \$\$; JobInterruptibleWait; echo trap; exit 143" TERM
    JobInterruptible bash -c "trap \"sleep 0.3; echo command; exit 143\" TERM; : >\"\$1\"; while :; do sleep 0.05; done" _ "$2"
  ' _ "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" "$BATS_TEST_TMPDIR/ready" >"$out" 2>&1 &
  pid=$!
  wait_for 100 test -e "$BATS_TEST_TMPDIR/ready" || fail "the command never started"
  kill -TERM "$(pgrep -P "$pid")"
  wait "$pid" || :
  assert_equal "$(cat -- "$out")" $'command\ntrap'
}
