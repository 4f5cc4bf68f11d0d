# shellcheck shell=bash
#
# Helpers of the suites of removeMozillaScheme: the fixtures' Firefox
# profiles, the jq the package ships, and what a cleaned handlers.json is.

FIXTURE_HANDLERS="$KORVEL_SOURCE_DIR/tests/standin-desktop/fixtures/firefox/handlers.json"

# mozilla_jq_setup: the package ships gojq as Korvel/jq; a directory with
# blanks and a pattern character shows that its path stays one word.
mozilla_jq_setup() {
  JQ_DIR="$BATS_TEST_TMPDIR/tools dir [1]"
  mkdir -p "$JQ_DIR"
  ln -s "$(command -v gojq)" "$JQ_DIR/jq"
}

classic() { # <profile>: prints that profile's directory in the classic place
  printf '%s\n' "$HOME/.mozilla/firefox/$1"
}

xdg() { # <profile>: prints that profile's directory in the XDG place
  printf '%s\n' "$XDG_CONFIG_HOME/mozilla/firefox/$1"
}

# The classic and the XDG profiles of the fixtures.
# shellcheck disable=SC2034 # the suites read them
CLASSIC_PROFILES=("ab12cd34.Work Profile" p9q8r7s6.default k3x9d2lf.default-release)
# shellcheck disable=SC2034 # the suites read them
XDG_PROFILES=("zq7m4kx1.Family Evenings" wrngvdsb.default 2fz6jvp8.default-esr)

assert_scheme_removed() { # <handlers.json> <original>: only .schemes.brenmoor is gone, written compact
  run jq -n --slurpfile now "$1" --slurpfile was "$2" \
    '$now[0] == ($was[0] | del(.schemes.brenmoor))'
  assert_output true
  assert_equal "$(grep -c '' "$1")" 1
  refute [ -e "$1.tmp" ]
}

assert_untouched() { # <handlers.json> [<original>]: the file is byte for byte the original
  cmp -- "$1" "${2:-$FIXTURE_HANDLERS}"
}
