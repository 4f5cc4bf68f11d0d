#!/usr/bin/env bats
# The removal's plan: what a walk of the install log removes, however the
# log groups its files, held to a line-by-line walk; logs written by hand.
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

@test "files go where a line-by-line walk takes them, however they are grouped" {
  # Each case: the files to make, the log's lines after the directory and the
  # log, and what a walk from the last line to the first leaves: its status
  # and the names left below the directory.
  local -a cases=(
    # The same file listed twice: the second line finds it gone.
    "a b|a b a|status 0"
    # A link after its file goes first, the file after it.
    "f|f to-f|status 0"
    # A link whose file went before it leads nowhere: it is something, yet
    # neither file nor directory, and stops the walk.
    "f|to-f f|status 1;install.log;to-f"
    # The same file written another way: the second line finds it gone.
    "d/a|d d/a d//a|status 0"
    # Files of several directories in one run, and directories emptied by it.
    "d/a d/b e/c x|d e x e/c d/a d/b|status 0"
    # A directory that still holds a file of its own stays, and the walk goes on.
    "d/a d/keep x|x d d/a|status 0;d;d/keep"
  )
  local case files lines want
  for case in "${cases[@]}"; do
    IFS='|' read -r files lines want <<<"$case"
    # shellcheck disable=SC2086 # the names are plain words
    hand_tree $files
    ln -s "$HOME/app/f" "$HOME/app/to-f"
    [[ $lines == *to-f* ]] || rm "$HOME/app/to-f"
    # shellcheck disable=SC2086 # the lines are plain words
    run walk_hand_log $lines
    assert_equal "$lines: ${output//$'\n'/;}" "$lines: $want"
  done
}

@test "a tree removed in one go is left as a line-by-line walk leaves it" {
  # As above; these logs list every entry once, each after its directory,
  # or miss that by one entry, which a removal of whole directories would
  # take along.
  local -a cases=(
    # All of it: the directory and the log go too.
    "d/e/a d/b x|d d/e d/e/a d/b x|status 0"
    # A directory listed after its file is not empty at its turn, and stays.
    "d/a x|d/a d x|status 0;d"
    # Files the log does not list, hidden or deep, keep their directories.
    "d/e/a d/e/mine x|d d/e d/e/a x|status 0;d;d/e;d/e/mine"
    "d/a d/.mine|d d/a|status 0;d;d/.mine"
    # A line of a file that is gone is passed over; the rest goes.
    "d/a|d d/a d/b|status 0"
  )
  local case files lines want
  for case in "${cases[@]}"; do
    IFS='|' read -r files lines want <<<"$case"
    # shellcheck disable=SC2086 # the names are plain words
    hand_tree $files
    # shellcheck disable=SC2086 # the lines are plain words
    run walk_hand_log $lines
    assert_equal "$lines: ${output//$'\n'/;}" "$lines: $want"
  done
}
