# shellcheck shell=bash
# Several running copies of the application for the install and uninstall
# suites (every brenmoor: link starts one), each left a zombie once killed, as
# when orphans are collected late, and a record of the polls that wait for
# them to vanish.

COPY_PIDS=()

# start_copies <count> <program> [arg...]: starts <count> copies of the
# program under one parent that never collects them, and sets COPY_PIDS once
# every copy runs under the name Korvel. The parent is ended in teardown
# through stop_copies.
start_copies() {
  local count=$1 out="${BATS_TEST_TMPDIR}/copies.pids" pid tries=0
  shift
  "${BATS_TEST_DIRNAME}/uninstall-zombie" -n "$count" "$@" </dev/null >"$out" 2>/dev/null 3>&- &
  COPIES_PARENT=$!
  until (($(wc -l <"$out") == count)); do
    ((++tries < 100)) || { echo "start_copies: not all started" >&2; return 1; }
    sleep 0.05
  done
  mapfile -t COPY_PIDS <"$out"
  for pid in "${COPY_PIDS[@]}"; do
    until [[ "$(cat "/proc/${pid}/comm" 2>/dev/null)" == Korvel ]]; do
      ((++tries < 200)) || { echo "start_copies: ${pid} is no Korvel" >&2; return 1; }
      sleep 0.05
    done
  done
}

# stop_copies: ends the parent of the copies, which lets them be collected.
stop_copies() {
  [[ -z ${COPIES_PARENT:-} ]] || kill -9 "$COPIES_PARENT" 2>/dev/null || true
}

# recording_polls <command> [arg...]: runs the command with the sleep
# recorder first on PATH, watching COPY_PIDS, the record in
# $BATS_TEST_TMPDIR/polls.
recording_polls() {
  local bin="${BATS_TEST_TMPDIR}/poll-bin"
  mkdir -p -- "$bin"
  ln -sf -- "${BATS_TEST_DIRNAME}/sleep-recorder" "${bin}/sleep"
  : >"${BATS_TEST_TMPDIR}/polls"
  PATH="${bin}:${PATH}" POLL_PIDS="${COPY_PIDS[*]}" POLL_RECORD="${BATS_TEST_TMPDIR}/polls" "$@"
}

# assert_copies_ended_together: every copy had been killed when the first
# poll looked, and the wait for all of them stayed within one bound of 5 s of
# pauses in all.
assert_copies_ended_together() {
  local record="${BATS_TEST_TMPDIR}/polls" ended first
  ended=$(printf ' ended%.0s' "${COPY_PIDS[@]}")
  first=$(head -n 1 -- "$record")
  assert_equal "${first#* }" "${ended# }"
  # shellcheck disable=SC2016 # an awk program
  assert awk '{ s += $1 } END { exit !(NR > 0 && s <= 5.0001) }' "$record"
}
