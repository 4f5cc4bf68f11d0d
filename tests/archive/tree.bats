#!/usr/bin/env bats
# The application tree put in place (TreeInstall: moved out of the
# extraction directory or copied, under its log) and taken back after a
# failed install (TreeUndo), against real files as an ordinary user. Whose
# ~/Korvel it is (TreeCheck) is ownership.bats' table; the log's walk is
# remove.bats'.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
load 'log-helpers'
load 'library-helpers'
bats_require_minimum_version 1.5.0

setup() {
  log_setup
  identity_read
}

teardown() {
  log_teardown
}

# log_matches_tree: the log lists every path of ~/Korvel once, and nothing else.
log_matches_tree() {
  assert_equal "$(LC_ALL=C sort "$HOME/Korvel/install.log")" "$(find "$HOME/Korvel" | LC_ALL=C sort)"
}

@test "TreeInstall moves the tree out of the extraction directory it lies in, and copies one from elsewhere; the record goes with it" {
  local row extraction moved reason
  for row in "x|moved" "|copied" "elsewhere|copied"; do
    extraction=${row%%|*} moved=${row#*|}
    rm -rf -- "$HOME/Korvel" "$T/x" "$T/elsewhere"
    mkdir -p -- "$T/elsewhere"
    make_app_tree "$T/x/Korvel"
    printf 'record\n' >"$T/desktop-files.before"
    treeCopied=
    TreeInstall reason "$T/x/Korvel" "${extraction:+$T/$extraction}" "$T/desktop-files.before"
    assert_equal "$row: $treeCopied" "$row: 1"
    if [[ $moved == moved ]]; then
      # A link in its place leads to the installation.
      assert [ -L "$T/x/Korvel" ]
      assert_equal "$(readlink -f -- "$T/x/Korvel")" "$HOME/Korvel"
    else
      assert [ ! -L "$T/x/Korvel" ]
      diff -r --exclude=install.log --exclude=desktop-files.before "$T/x/Korvel" "$HOME/Korvel"
    fi
    assert [ -x "$HOME/Korvel/Korvel" ]
    assert_equal "$(cat "$HOME/Korvel/desktop-files.before")" record
    log_matches_tree
  done
}

@test "a tree that cannot be put in place, moved or copied, is the reason given, and nothing is there to undo" {
  local extraction reason status
  make_app_tree "$T/x/Korvel"
  chmod 0555 "$HOME"
  for extraction in "$T/x" ""; do
    reason="" treeCopied="" status=0
    TreeInstall reason "$T/x/Korvel" "$extraction" 2>/dev/null || status=$?
    assert_equal "${extraction:-copy}: $status $reason" "${extraction:-copy}: 1 could not copy the application to ~/Korvel"
    assert_equal "$treeCopied" ""
    assert [ ! -e "$HOME/Korvel" ]
    assert [ -f "$T/x/Korvel/Korvel" ]
  done
}

@test "TreeUndo runs the copied uninstaller once, by bash, with keep-settings, and leaves the caller in the home" {
  local reason
  make_app_tree "$T/x/Korvel"
  # Not executable: run by bash, as on a home mounted noexec.
  printf '%s\n' 'printf "%s|%s\n" "$*" "${KORVEL_RUN_BY_INSTALL-}" >>"$T/ran"' >"$T/x/Korvel/uninstall"
  chmod 0644 "$T/x/Korvel/uninstall"
  treeCopied=
  TreeUndo
  assert [ ! -e "$T/ran" ]
  TreeInstall reason "$T/x/Korvel" ""
  cd "$HOME/Korvel/resources"
  TreeUndo
  assert_equal "$PWD" "$HOME"
  TreeUndo
  assert_equal "$(cat "$T/ran")" "keep-settings|1"
}
