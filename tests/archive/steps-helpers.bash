# shellcheck shell=bash
#
# Helpers of the suites that read install with `source` and try its rules as
# tables of its functions: the script defines its functions without running a
# step.

# steps_setup: a home of the test's own, the working directory beside it,
# install and the library read, and an extraction directory.
steps_setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME="$T/home" XDG_DATA_HOME="$T/home/.local/share" LC_ALL=C.UTF-8
  mkdir -p -- "$HOME" "$T/work"
  cd "$T/work" || return 1
  # shellcheck source=../../package/archive/install
  source "$KORVEL_SOURCE_DIR/package/archive/install"
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
  INSTALL_DIR=$T/extract
  mkdir -p -- "$INSTALL_DIR/Korvel"
}
