# Loaded by every bats suite: assertions, and where the sources and the build are.
# ctest passes KORVEL_SOURCE_DIR and KORVEL_BUILD_DIR; run by hand, the defaults
# are the checkout and its build/ directory.

bats_load_library bats-support
bats_load_library bats-assert

KORVEL_SOURCE_DIR=${KORVEL_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
KORVEL_BUILD_DIR=${KORVEL_BUILD_DIR:-$KORVEL_SOURCE_DIR/build}
export KORVEL_SOURCE_DIR KORVEL_BUILD_DIR

# root_suite_users: for the suites that root runs with two real users. Sets
# TEST_USER and OTHER_USER (korvel-other- and the test user's suffix, so that
# checkouts tested side by side each have their own) and makes both ordinary
# users unless they exist, under the lock that tests/lib/as-test-user takes:
# ctest runs suites side by side, and useradd must not race with itself.
root_suite_users() {
  TEST_USER=${KORVEL_TEST_USER:-korvel-tester}
  OTHER_USER=korvel-other-${TEST_USER##*-}
  local user
  (
    flock 9
    for user in "$TEST_USER" "$OTHER_USER"; do
      id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
    done
  ) 9>/run/korvel-tester.lock
}

# wait_for <polls> <command> [arg...]: runs the command every 0.1 s until it
# succeeds, at most <polls> times; fails when it never does.
wait_for() {
  local polls=$1 poll
  shift
  for ((poll = 0; poll < polls; poll++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# app_records: prints how many starts the stand-in application has recorded,
# one line each, in ~/.korvel/Korvel.log.
app_records() {
  local log="$HOME/.korvel/Korvel.log"
  if [[ -f $log ]]; then
    wc -l <"$log"
  else
    echo 0
  fi
}

# app_records_at_least <count>: succeeds when the application has recorded at
# least <count> starts.
app_records_at_least() {
  (($(app_records) >= $1))
}

# wait_app_records <count>: waits up to 10 s until the application, which
# install starts in the background, has recorded at least <count> starts.
wait_app_records() {
  local want=$1
  wait_for 100 app_records_at_least "$want" && return 0
  printf 'wait_app_records: %s records of the application, wanted %s\n' "$(app_records)" "$want" >&2
  return 1
}
