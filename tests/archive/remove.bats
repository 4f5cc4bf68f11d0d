#!/usr/bin/env bats
# The walk of the install log (UnInstall): round trips with Install,
# lines that name nothing, outside the directory or links, removals that
# fail and the caller's glob settings.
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

@test "a round trip removes everything the installation made" {
  make_app_tree "$T/src/Korvel"
  InstallInit "$HOME/Korvel"
  Install "$HOME" "$T/src/Korvel"
  run UnInstall "$HOME/Korvel"
  assert_success
  assert_output ""
  assert_equal "$(ls -A "$HOME")" ""
  [[ -f $T/src/Korvel/jq ]]
}

@test "a round trip leaves the foreign files and the directories that hold them" {
  make_app_tree "$T/src/Korvel"
  InstallInit "$HOME/Korvel"
  Install "$HOME" "$T/src/Korvel"
  touch "$HOME/Korvel/resources/.cache"
  run UnInstall "$HOME/Korvel"
  assert_success
  run tree_state "$HOME"
  assert_output "$(printf 'd %s\n' "$HOME" "$HOME/Korvel" "$HOME/Korvel/resources")
f $HOME/Korvel/resources/.cache"
}

@test "lines that name nothing any more are passed over and the walk finishes" {
  make_app_tree "$T/src/Korvel"
  InstallInit "$HOME/Korvel"
  Install "$HOME" "$T/src/Korvel"
  rm "$HOME/Korvel/resources/1.wav" "$HOME/Korvel/crashreporter"
  run UnInstall "$HOME/Korvel"
  assert_success
  assert_output ""
  assert_equal "$(ls -A "$HOME")" ""
}

@test "a removal that fails stops the walk with the uninstaller kept, and a second walk finishes" {
  if ((EUID == 0)); then
    skip "root removes from any directory"
  fi
  make_app_tree "$T/src/Korvel"
  InstallInit "$HOME/Korvel"
  Install "$HOME" "$T/src/Korvel"
  local log
  log=$(cat "$HOME/Korvel/install.log")
  # The sounds can go, their directory cannot: the walk stops at its line.
  chmod 0555 "$HOME/Korvel"
  run UnInstall "$HOME/Korvel"
  assert_failure 1
  assert_line --index 0 --partial "rm: cannot remove"
  assert_line --index 1 "Korvel could not be uninstalled: could not remove $HOME/Korvel/resources"
  run ls -A "$HOME/Korvel"
  assert_output $'Korvel\ncrashreporter\nextra-funcs\ninstall.log\njq\nresources\nuninstall'
  assert_equal "$(ls -A "$HOME/Korvel/resources")" ""
  assert_equal "$(cat "$HOME/Korvel/install.log")" "$log"

  # Nothing changed: the next walk stops at the same line and removes nothing.
  local before
  before=$(tree_state "$HOME")
  run UnInstall "$HOME/Korvel"
  assert_failure 1
  assert_equal "$(tree_state "$HOME")" "$before"

  chmod 0755 "$HOME/Korvel"
  run UnInstall "$HOME/Korvel"
  assert_success
  assert_equal "$(ls -A "$HOME")" ""
}

@test "the walk takes the uninstaller first of its own files and the record last, right before the log" {
  local plan
  # Whole, and line by line where a file of the user's is in the way.
  for plan in whole by-line; do
    command rm -rf -- "$HOME/Korvel" "$T/src/Korvel"
    make_app_tree "$T/src/Korvel"
    printf 'sealed x\n' >"$T/desktop-files.before"
    InstallInit "$HOME/Korvel"
    Install "$HOME/Korvel" "$T/desktop-files.before"
    Install "$HOME" "$T/src/Korvel"
    [[ $plan == whole ]] || touch "$HOME/Korvel/resources/.mine"
    rm() {
      printf '%s\n' "$@" >>"$T/rm-$plan"
      command rm "$@"
    }
    UnInstall "$HOME/Korvel"
    unset -f rm
    run sed -n -E 's#^.*/Korvel/(uninstall|extra-funcs|jq|desktop-files\.before|install\.log)$#\1#p' "$T/rm-$plan"
    assert_output "$(printf '%s\n' uninstall extra-funcs jq desktop-files.before install.log)"
  done
}

@test "UnInstall fails and removes nothing without exactly one argument and a log" {
  mkdir -p "$HOME/Korvel/install.log" "$HOME/plain"
  touch "$HOME/plain/keep"
  local before
  before=$(tree_state "$HOME")
  run UnInstall
  assert_failure 1
  run UnInstall "$HOME/plain" "$HOME/Korvel"
  assert_failure 1
  run UnInstall "$HOME/plain"
  assert_failure 1
  run UnInstall "$HOME/Korvel"
  assert_failure 1
  run UnInstall "$HOME/missing/dir"
  assert_failure 1
  assert_equal "$(tree_state "$HOME")" "$before"
}

@test "an empty or unreadable log fails the walk with a line naming it, and nothing goes" {
  local case
  for case in empty unreadable; do
    if [[ $case == unreadable ]] && ((EUID == 0)); then
      continue
    fi
    rm -rf "$HOME/Korvel" && mkdir -p "$HOME/Korvel" && touch "$HOME/Korvel/keep"
    : >"$HOME/Korvel/install.log"
    [[ $case == empty ]] || { echo "$HOME/Korvel/keep" >"$HOME/Korvel/install.log" && chmod 0000 "$HOME/Korvel/install.log"; }
    run UnInstall "$HOME/Korvel"
    assert_failure 1
    case $case in
      empty) assert_output "Korvel could not be uninstalled: $HOME/Korvel/install.log is empty" ;;
      *) assert_line --index 1 "Korvel could not be uninstalled: could not read $HOME/Korvel/install.log" ;;
    esac
    [[ -f $HOME/Korvel/keep && -e $HOME/Korvel/install.log ]]
  done
}

@test "after the home moved, UnInstall removes the installation where it is now, not the old one" {
  make_app_tree "$T/src/Korvel"
  mkdir "$T/old"
  InstallInit "$T/old/Korvel"
  Install "$T/old" "$T/src/Korvel"
  # The home copied or restored elsewhere, its log still naming the old place.
  cp -a "$T/old" "$T/new"
  run UnInstall "$T/new/Korvel"
  assert_success
  assert_output ""
  assert_equal "$(ls -A "$T/new")" ""
  diff -r --exclude=install.log "$T/src/Korvel" "$T/old/Korvel"
  run cat "$T/old/Korvel/install.log"
  assert_output "$(expected_app_log "$T/old/Korvel")"
}

@test "UnInstall through a link or a relative path removes the installation and leaves the shell where it was" {
  make_app_tree "$T/src/Korvel"
  local case status
  for case in "link|$T/elsewhere|$T/via/Korvel" "relative|$T/via|Korvel"; do
    IFS='|' read -r _ here path <<<"$case"
    rm -rf "$T/real" "$T/via" "$T/elsewhere" && mkdir -p "$T/real" "$T/elsewhere" && ln -s real "$T/via"
    InstallInit "$T/real/Korvel" && Install "$T/real" "$T/src/Korvel"
    cd "$T/elsewhere" && cd "$here"
    status=0
    UnInstall "$path" || status=$?
    assert_equal "$case: $status $PWD $OLDPWD" "$case: 0 $here $T/elsewhere"
    assert_equal "$(ls -A "$T/real")" ""
  done
}

@test "a line that points outside the directory is named and left in place, and the walk goes on" {
  # Each case: the line as written into the log, and the user's file it
  # would reach. The links are made by the user inside the directory.
  local -a cases=(
    "$HOME/notes.txt|$HOME/notes.txt"
    "$HOME/Korvel/../notes.txt|$HOME/notes.txt"
    "$HOME/Korvel/./../Korvel-data/x|$HOME/Korvel-data/x"
    "$HOME/Korvel-data/x|$HOME/Korvel-data/x"
    "$HOME/Korvel/to-home/notes.txt|$HOME/notes.txt"
    "$HOME/Korvel/resources/to-home/notes.txt|$HOME/notes.txt"
    "$HOME|$HOME/notes.txt"
    "/|$HOME/notes.txt"
  )
  local case line victim
  make_app_tree "$T/src/Korvel"
  for case in "${cases[@]}"; do
    line=${case%%|*}
    victim=${case#*|}
    rm -rf "$HOME" && mkdir -p "$HOME/Korvel-data"
    printf 'mine\n' >"$HOME/notes.txt"
    printf 'mine\n' >"$HOME/Korvel-data/x"
    InstallInit "$HOME/Korvel"
    Install "$HOME" "$T/src/Korvel"
    ln -s "$HOME" "$HOME/Korvel/to-home"
    ln -s "$HOME" "$HOME/Korvel/resources/to-home"
    # In the middle of the log: the walk goes on past it.
    sed -i "5a\\$line" "$HOME/Korvel/install.log"
    run UnInstall "$HOME/Korvel"
    assert_success
    assert_equal "$line: $output" "$line: Korvel's uninstall left $line in place: it is outside $HOME/Korvel"
    assert_equal "$(cat "$victim")" mine
    # All else that was listed is gone; the user's links keep theirs.
    assert_equal "$line: $(find "$HOME/Korvel" -mindepth 1 -printf '%P\n' | LC_ALL=C sort)" \
      "$line: $(printf '%s\n' resources resources/to-home to-home)"
  done
}

@test "UnInstall skips empty lines and removes links only as links" {
  mkdir -p "$HOME/app" "$T/full" "$T/empty" "$T/empty2"
  touch "$T/full/keep" "$T/file"
  ln -s "$T/full" "$HOME/app/to-full"
  ln -s "$T/full" "$HOME/app/to-full-slash"
  ln -s "$T/empty" "$HOME/app/to-empty"
  ln -s "$T/empty2" "$HOME/app/to-empty-slash"
  ln -s "$T/file" "$HOME/app/to-file"
  printf '%s\n' "$HOME/app" "" "$HOME/app/install.log" "$HOME/app/to-full" "" \
    "$HOME/app/to-full-slash/" "$HOME/app/to-empty" "$HOME/app/to-empty-slash/" \
    "$HOME/app/to-file" "" >"$HOME/app/install.log"
  run UnInstall "$HOME/app"
  assert_success
  run ls -A "$HOME/app"
  assert_output $'to-full\nto-full-slash'
  [[ -f $T/full/keep && -d $T/empty && -d $T/empty2 && -f $T/file ]]
}

@test "a file that cannot be removed stops the walk before files of other directories" {
  if ((EUID == 0)); then
    skip "root removes from any directory"
  fi
  mkdir -p "$HOME/app/ro"
  touch "$HOME/app/a" "$HOME/app/b" "$HOME/app/ro/x" "$HOME/app/ro/y"
  chmod 0555 "$HOME/app/ro"
  run walk_hand_log ro b ro/y a ro/x
  assert_equal "${output//$'\n'/;}" "status 1;a;b;install.log;ro;ro/x;ro/y"
  run walk_hand_log ro b ro/y a
  assert_equal "${output//$'\n'/;}" "status 1;b;install.log;ro;ro/x;ro/y"
}

@test "a file that cannot be removed although the shell sees no reason stops the walk at its line" {
  # A mount point cannot be removed whatever the permissions say; bubblewrap
  # makes one without root.
  bwrap --dev-bind / / true 2>/dev/null || skip "no user namespaces for bubblewrap"
  mkdir -p "$HOME/app"
  touch "$HOME/app/a" "$HOME/app/busy" "$HOME/app/c" "$T/elsewhere"
  printf '%s\n' "$HOME/app" "$HOME/app/install.log" "$HOME/app/a" "$HOME/app/busy" \
    "$HOME/app/c" >"$HOME/app/install.log"
  local log
  log=$(cat "$HOME/app/install.log")
  run --separate-stderr bwrap --dev-bind / / --bind "$T/elsewhere" "$HOME/app/busy" \
    bash -c 'source "$LIB" && UnInstall "$HOME/app"'
  assert_failure 1
  assert_equal "${#stderr_lines[@]}" 2
  assert_regex "${stderr_lines[0]}" "^rm: cannot remove '.*/busy'"
  assert_equal "${stderr_lines[1]}" "Korvel could not be uninstalled: could not remove $HOME/app/busy"
  [[ -f $HOME/app/busy && ! -e $HOME/app/c ]]
  assert_equal "$(cat "$HOME/app/install.log")" "$log"
}

@test "a directory holding only hidden entries stays, whatever the caller's glob settings" {
  local prelude
  export -f walk_hand_log
  for prelude in ':' 'GLOBIGNORE=".*:*"' 'shopt -s dotglob failglob; set -f' 'shopt -s nullglob'; do
    rm -rf "$HOME/app" && mkdir -p "$HOME/app/sub" "$HOME/app/empty"
    touch "$HOME/app/sub/.hidden"
    run bash -c "$prelude"$'\n''source "$LIB"; walk_hand_log sub empty' 2>&1
    assert_equal "$prelude: ${output//$'\n'/;}" "$prelude: status 0;sub;sub/.hidden"
  done
}
