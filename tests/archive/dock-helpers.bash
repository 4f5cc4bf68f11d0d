# shellcheck shell=bash
#
# Helpers of the dock's suites: a test desktop with GNOME Shell's dash, and
# names that would break a script they were spliced into.

dash_start() { # <case> [standin_start option...]: a desktop with the dash and the case's list
  local name=$1
  shift
  standin_start --root "$BATS_TEST_TMPDIR/$name" --gnome-shell --no-firefox "$@"
  case $name in
    empty) standin_set_dash_favorites ;;
    odd) standin_set_dash_favorites "it's, odd.desktop" 'back\slash.desktop' firefox-esr.desktop ;;
  esac
}

# Names that end a string literal, a script or a quoting of gdbus' if
# spliced as they are.
# shellcheck disable=SC2034 # the suites read it
HOSTILE_NAMES=(
  'Korvel.desktop'
  '"); print("owned'
  "it's \\ odd, \"quoted\".desktop"
  $'two\nlines\tand\r more.desktop'
  $'line\u2028separated\u2029.desktop'
  'Ünïcödé 名前 🎉.desktop'
  '${HOME}`id`$(id).desktop'
)
