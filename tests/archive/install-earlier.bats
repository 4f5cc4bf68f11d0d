#!/usr/bin/env bats
# The earlier installation (install.d/30-earlier): whose uninstaller is
# run, what a copy cut short leaves, the directories an earlier install
# made; against the library's real log.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own
# shellcheck disable=SC2034 # install's functions read the variables set here
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
load 'steps-helpers'
bats_require_minimum_version 1.5.0

setup() {
  steps_setup
}

# installed_home [file...]: installs an archive application directory holding
# extra-funcs, uninstall, a/one, a/two and the given files into ~/Korvel with
# the library's real log.
installed_home() {
  local file
  mkdir -p -- "$INSTALL_DIR/Korvel/a"
  for file in uninstall extra-funcs a/one a/two "$@"; do
    mkdir -p -- "$INSTALL_DIR/Korvel/$(dirname -- "$file")"
    printf '%s\n' "$file" >"$INSTALL_DIR/Korvel/$file"
  done
  # The uninstaller's head, as every release's says what it is.
  printf '%s\n' '#!/bin/bash' '#' '# Removes the installed Korvel application for the current user: ends the' \
    >"$INSTALL_DIR/Korvel/uninstall"
  InstallInit "$HOME/Korvel" && Install "$HOME" "$INSTALL_DIR/Korvel"
}

# log_without <path below ~/Korvel>...: drops the paths' lines from the log,
# as a copy cut short before them leaves it.
log_without() {
  local path
  for path in "$@"; do
    grep -vxF -e "$HOME/Korvel/$path" -- "$HOME/Korvel/install.log" >"$T/log" || :
    cat -- "$T/log" >"$HOME/Korvel/install.log"
  done
}

@test "earlierUninstallerIsWhole: only Korvel's uninstaller that Korvel's log lists is run" {
  local row got
  for row in "none|no" "unlisted|no" "listed|yes" "no log|no" "moved home|no" "foreign uninstaller|no" \
    "foreign log|no"; do
    rm -rf -- "$HOME/Korvel" "$INSTALL_DIR/Korvel"
    mkdir -p -- "$INSTALL_DIR/Korvel"
    [[ ${row%|*} == none ]] || installed_home
    case ${row%|*} in
      none) mkdir -p -- "$HOME/Korvel" ;;
      unlisted) log_without uninstall ;;
      "no log") rm -- "$HOME/Korvel/install.log" ;;
      "moved home") sed -i "s|^$HOME/|/old$HOME/|" "$HOME/Korvel/install.log" ;;
      "foreign uninstaller") printf '#!/bin/bash\necho mine\n' >"$HOME/Korvel/uninstall" ;;
      "foreign log") printf '%s\n' "$HOME/Korvel/uninstall" >"$HOME/Korvel/install.log" ;;
    esac
    got=no
    earlierUninstallerIsWhole && got=yes
    assert_equal "${row%|*}: $got" "${row%|*}: ${row#*|}"
  done
}

@test "removeUnlistedCopies: archive files the log misses go, and their empty directories; the user's stay" {
  installed_home b/three b/four
  mkdir -p -- "$HOME/Korvel/c"
  mkdir -p -- "$INSTALL_DIR/Korvel/c" "$INSTALL_DIR/Korvel/d"
  mkdir -p -- "$HOME/Korvel/d"
  printf 'mine\n' >"$HOME/Korvel/d/mine"
  # Cut short in b/: its directory line is written, three is not.
  log_without b/three b/four
  printf 'mine\n' >"$HOME/Korvel/a/mine"
  ln -s one "$HOME/Korvel/a/link"
  removeUnlistedCopies
  assert [ ! -e "$HOME/Korvel/b/three" ]
  assert [ ! -e "$HOME/Korvel/b/four" ]
  assert [ -d "$HOME/Korvel/b" ]
  assert [ ! -e "$HOME/Korvel/c" ]
  assert [ -f "$HOME/Korvel/d/mine" ]
  assert [ -f "$HOME/Korvel/a/one" ]
  assert [ -f "$HOME/Korvel/a/mine" ]
  assert [ -L "$HOME/Korvel/a/link" ]
  assert [ -f "$HOME/Korvel/uninstall" ]
}

@test "readEarlierDirectories: the log's directories that are there, read where the home is now" {
  local app
  installed_home b/three
  app=$HOME/Korvel
  rm -rf -- "$app/b"
  readEarlierDirectories
  assert_equal "${earlierdirs[*]}" "$app $app/a"

  sed -i "s|^$HOME/|/old$HOME/|" "$app/install.log"
  readEarlierDirectories
  assert_equal "${earlierdirs[*]}" "$app $app/a"

  # What an install or an uninstall cut short leaves: an empty ~/Korvel.
  rm -rf -- "$app"
  mkdir -- "$app"
  readEarlierDirectories
  assert_equal "${earlierdirs[*]}" "$app"
  printf 'x\n' >"$app/user-file"
  readEarlierDirectories
  assert_equal "${#earlierdirs[@]}" 0
}
