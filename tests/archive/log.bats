#!/usr/bin/env bats
# The install log (InstallInit, and the log Install writes): made afresh,
# refused where it cannot be used, and whole lines only, on a disk that fills
# up or a log that cannot be written.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own
# shellcheck disable=SC2016 # single-quoted scripts expand in the shell they go to
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
load 'log-helpers'
bats_require_minimum_version 1.5.0

setup() {
  log_setup
}

teardown() {
  log_teardown
}

@test "InstallInit on a missing directory makes it and lists it before the log" {
  InstallInit "$HOME/.//Korvel/"
  assert_equal "$logfilename" "$HOME/Korvel/install.log"
  run cat "$HOME/Korvel/install.log"
  assert_output "$HOME/Korvel"$'\n'"$HOME/Korvel/install.log"
}

@test "InstallInit on an existing directory starts the log afresh with only itself" {
  mkdir "$HOME/Korvel"
  printf 'old line\n' >"$HOME/Korvel/install.log"
  InstallInit "$HOME/Korvel"
  run cat "$HOME/Korvel/install.log"
  assert_output "$HOME/Korvel/install.log"
}

@test "InstallInit fails on wrong arguments and on paths it cannot use" {
  touch "$T/file"
  mkdir -p "$T/logdir/install.log" "$T/loglink"
  printf 'foreign\n' >"$T/foreign"
  ln -s "$T/foreign" "$T/loglink/install.log"
  run InstallInit
  assert_failure 1
  run InstallInit "$T/a" "$T/b"
  assert_failure 1
  run InstallInit "$T/file"
  assert_failure 1
  run InstallInit "$T/missing/dir"
  assert_failure 1
  run InstallInit "$T/new"$'\nline'
  assert_failure 1
  refute [ -e "$T/a" ]
  refute [ -e "$T/missing" ]
  refute [ -e "$T/new"$'\nline' ]
  assert_equal "$logfilename" ""

  # A taken log path fails after logfilename was set; a link there is not
  # written through.
  local result=0
  InstallInit "$T/logdir" || result=$?
  assert_equal "$result" 1
  assert_equal "$logfilename" "$T/logdir/install.log"
  run InstallInit "$T/loglink"
  assert_failure 1
  assert_equal "$(cat "$T/foreign")" foreign
}

@test "a log that fills up in the middle of a run keeps whole lines, and every file left is listed" {
  mkdir -p "$T/src/many"
  touch "$T/src/many/a-file-whose-name-makes-the-line-long-"{01..90}
  run full_disk 2 'InstallInit "$HOME/dest" && Install "$HOME/dest" "$T/src/many"'
  assert_failure 1
  # Some were listed; the log ends with a whole line, and no line is half a
  # path or two joined.
  [[ -e $HOME/dest/many/a-file-whose-name-makes-the-line-long-01 ]]
  [[ -z $(tail -c 1 "$HOME/dest/install.log") ]]
  diff <(find "$HOME/dest" | LC_ALL=C sort) <(LC_ALL=C sort "$HOME/dest/install.log")
}

@test "what cannot be logged is not left behind: a log that cannot be written" {
  if ((EUID == 0)); then
    skip "root writes to read-only files"
  fi
  make_app_tree "$T/src/Korvel"
  InstallInit "$HOME/dest"
  chmod 0444 "$HOME/dest/install.log"
  run Install "$HOME/dest" "$T/src/Korvel/jq"
  assert_failure 1
  run Install "$HOME/dest" "$T/src/Korvel"
  assert_failure 1
  run Install "$HOME/dest/new" "$T/src/Korvel/jq"
  assert_failure 1
  assert_equal "$(ls -A "$HOME/dest")" install.log

  # InstallInit that cannot write its first line takes back the log, and the
  # directory it made.
  mkdir "$HOME/old"
  printf 'old line\n' >"$HOME/old/install.log"
  run full_disk 0 'InstallInit "$HOME/made"'
  assert_failure 1
  refute [ -e "$HOME/made" ]
  run full_disk 0 'InstallInit "$HOME/old"'
  assert_failure 1
  assert_equal "$(ls -A "$HOME/old")" ""
}
