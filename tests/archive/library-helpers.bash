# shellcheck shell=bash
#
# Helpers of the library's suites: the checkout's library read into the test's
# shell, and records of the calls to sleep and gsettings.

# library_setup: reads the checkout's extra-funcs, which reads its modules.
library_setup() {
  # shellcheck source-path=SCRIPTDIR source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
}

record_sleep() { # replaces sleep in this shell by a record of its arguments in $SLEEPS
  SLEEPS=$BATS_TEST_TMPDIR/sleeps
  : >"$SLEEPS"
  sleep() { printf '%s\n' "$*" >>"$SLEEPS"; }
}

record_gsettings() { # records every gsettings call in $GSETTINGS_CALLS, arguments joined by "|"
  GSETTINGS_CALLS=$BATS_TEST_TMPDIR/gsettings-calls
  : >"$GSETTINGS_CALLS"
  gsettings() {
    local IFS='|'
    printf '%s\n' "$*" >>"$GSETTINGS_CALLS"
    command gsettings "$@"
  }
}

# identity_read: the package identity (APP_DIR, APP_NAME_SHORT, ...), which
# the scripts define for the modules that name Korvel's own places.
identity_read() {
  # shellcheck source=../../package/archive/Korvel/extra-funcs.d/identity.bash
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs.d/identity.bash"
}
