#!/usr/bin/env bats
# The install log and file transfer routines of the function library
# (FullPath, InstallInit, Install, UnInstall), run against real files as an
# ordinary user, each test in a home directory of its own.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own
# shellcheck disable=SC2016 # single-quoted scripts expand in the shell they go to
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
load 'install-log-helper'
bats_require_minimum_version 1.5.0

setup() {
  LIB=$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export LIB T HOME="$T/home" LC_ALL=C.UTF-8
  mkdir -p -- "$HOME" "$T/src"
  cd "$T" || return 1
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$LIB"
}

teardown() {
  # Tests lock files and directories away; bats must be able to clean up.
  chmod -R u+rwX "$T" 2>/dev/null || true
}

# FullPath

@test "FullPath prints the canonical form, or an empty line when there is none" {
  mkdir -p real/sub
  ln -s real/sub link
  local case
  for case in \
    "real/./sub/../sub|$T/real/sub" \
    "real//sub/|$T/real/sub" \
    "link|$T/real/sub" \
    "link/missing|$T/real/sub/missing" \
    "-n|$T/-n" \
    "missing/missing|" \
    "|"; do
    run FullPath "${case%%|*}"
    assert_success
    assert_output "${case#*|}"
  done
  [[ $(FullPath missing/missing; echo .) == $'\n.' ]]
}

@test "FullPathInto sets the caller's variable, keeping a line feed that ends a name" {
  mkdir -p $'name\n'
  ln -s $'name\n' link
  local full=unset
  FullPathInto full link
  [[ $full == "$T/name"$'\n' ]]
  FullPathInto full missing/missing
  [[ -z $full ]]
  # A directory is resolved by going into it and back: the shell stays put.
  cd "$T" && cd "$T/link"
  FullPathInto full .
  assert_equal "$full $PWD $OLDPWD" "$T/name"$'\n'" $T/link $T"
}

# InstallInit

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

# Install

@test "Install refuses to work without arguments or an active log" {
  run Install "$HOME"
  assert_failure 1
  run Install "$HOME/dest" "$T/src"
  assert_failure 1
  refute [ -e "$HOME/dest" ]
}

@test "installing the application directory writes the log in creation order" {
  make_app_tree "$T/src/Korvel"
  InstallInit "$HOME/Korvel"
  run Install "$HOME" "$T/src/Korvel"
  assert_success
  assert_output ""
  run cat "$HOME/Korvel/install.log"
  assert_output "$(expected_app_log "$HOME/Korvel")"
  diff -r --exclude=install.log "$T/src/Korvel" "$HOME/Korvel"
  [[ -x $HOME/Korvel/Korvel && -x $HOME/Korvel/jq && ! -x $HOME/Korvel/extra-funcs ]]
}

@test "a home reached through a link is recorded under its real path" {
  make_app_tree "$T/src/Korvel"
  mkdir "$T/realhome"
  ln -s realhome "$T/linkhome"
  HOME=$T/linkhome
  InstallInit "$HOME/Korvel"
  Install "$HOME" "$T/src/Korvel"
  run cat "$T/realhome/Korvel/install.log"
  assert_output "$(expected_app_log "$T/realhome/Korvel")"
}

@test "a linked source file arrives as a regular file under the name it leads to" {
  printf 'content\n' >"$T/src/target.txt"
  ln -s target.txt "$T/src/alias"
  InstallInit "$HOME/dest"
  Install "$HOME/dest" "$T/src/alias"
  [[ -f $HOME/dest/target.txt && ! -L $HOME/dest/target.txt ]]
  assert_equal "$(cat "$HOME/dest/target.txt")" content
  refute [ -e "$HOME/dest/alias" ]
  run tail -n 1 "$HOME/dest/install.log"
  assert_output "$HOME/dest/target.txt"
}

@test "existing directories are not listed again; files copied over others are" {
  make_app_tree "$T/src/Korvel"
  mkdir -p "$HOME/Korvel/resources" "$HOME/Korvel/uninstall"
  printf 'old\n' >"$HOME/Korvel/jq"
  InstallInit "$HOME/Korvel"
  # The uninstaller cannot be copied, so the application is incomplete.
  run Install "$HOME" "$T/src/Korvel"
  assert_failure 1
  assert_equal "$(cat "$HOME/Korvel/jq")" jq
  # A directory where a file goes is not copied into.
  assert_equal "$(ls -A "$HOME/Korvel/uninstall")" ""
  run cat "$HOME/Korvel/install.log"
  refute_line "$HOME/Korvel"
  refute_line "$HOME/Korvel/resources"
  refute_line "$HOME/Korvel/uninstall"
  assert_line "$HOME/Korvel/jq"
  assert_line "$HOME/Korvel/resources/star.wav"
  assert_equal "${#lines[@]}" 8
}

@test "directories an earlier installation made are listed again when they are still there" {
  make_app_tree "$T/src/Korvel"
  # What an uninstall leaves when the user kept a file in resources/.
  mkdir -p "$HOME/Korvel/resources" "$HOME/Korvel/mine"
  touch "$HOME/Korvel/resources/.user-file"
  # mine/ was not made by an installation; a path that is not there is no harm.
  # shellcheck disable=SC2034 # the library's global, which InstallInit reads
  earlierdirs=("$HOME/Korvel" "$HOME/Korvel/resources" "$HOME/gone" "")
  InstallInit "$HOME/Korvel"
  Install "$HOME" "$T/src/Korvel"
  run cat "$HOME/Korvel/install.log"
  assert_output "$(expected_app_log "$HOME/Korvel")"

  # With the user's file still there its directories stay; once it is gone,
  # nothing is left.
  cp -a "$HOME/Korvel" "$T/copy"
  run UnInstall "$HOME/Korvel"
  assert_success
  assert_equal "$(tree_state "$HOME")" "$(printf 'd %s\n' "$HOME" "$HOME/Korvel" "$HOME/Korvel/mine" "$HOME/Korvel/resources")
f $HOME/Korvel/resources/.user-file"
  rm -rf "$HOME/Korvel" && mv "$T/copy" "$HOME/Korvel"
  rm "$HOME/Korvel/resources/.user-file" && rmdir "$HOME/Korvel/mine"
  UnInstall "$HOME/Korvel"
  assert_equal "$(ls -A "$HOME")" ""
}

@test "the * form copies a directory's entries, hidden ones too, without the directory" {
  make_app_tree "$T/src/Korvel"
  touch "$T/src/Korvel/.hidden"
  InstallInit "$HOME/dest"
  run Install "$HOME/dest" "$T/src/Korvel/*" "$T/src/missing/*"
  assert_success
  refute [ -d "$HOME/dest/Korvel" ]
  [[ -f $HOME/dest/.hidden && -f $HOME/dest/resources/star.wav && -f $HOME/dest/jq ]]
  run sed -n 3p "$HOME/dest/install.log"
  assert_output "$HOME/dest/.hidden"

  # A file that is really named "*" is taken as that file.
  printf 'star\n' >"$T/src/*"
  Install "$HOME/star" "$T/src/*"
  assert_equal "$(ls -A "$HOME/star")" '*'
}

@test "a bad source given directly fails and ends the transfer there" {
  printf 'a\n' >"$T/src/first"
  printf 'b\n' >"$T/src/last"
  ln -s nowhere "$T/src/dangling"
  mkfifo "$T/src/fifo"
  local bad
  for bad in missing dangling fifo; do
    rm -rf "$HOME/dest"
    InstallInit "$HOME/dest"
    run Install "$HOME/dest" "$T/src/first" "$T/src/$bad" "$T/src/last"
    assert_failure 1
    [[ -f $HOME/dest/first && ! -e $HOME/dest/last ]]
    run tail -n 1 "$HOME/dest/install.log"
    assert_output "$HOME/dest/first"
  done
}

@test "a destination that is not a directory or cannot be made fails" {
  touch "$T/file"
  printf 'a\n' >"$T/src/first"
  InstallInit "$HOME/dest"
  run Install "$T/file" "$T/src/first"
  assert_failure 1
  run Install "$T/file/sub" "$T/src/first"
  assert_failure 1
  run cat "$HOME/dest/install.log"
  assert_output "$HOME/dest"$'\n'"$HOME/dest/install.log"
}

@test "failures inside a source directory skip their own entry, copy the rest and fail Install" {
  if ((EUID == 0)); then
    skip "root reads every file"
  fi
  make_app_tree "$T/src/Korvel"
  chmod 0000 "$T/src/Korvel/extra-funcs"
  mkdir "$T/src/Korvel/locked"
  touch "$T/src/Korvel/locked/inside"
  chmod 0000 "$T/src/Korvel/locked"
  mkfifo "$T/src/Korvel/fifo"
  InstallInit "$HOME/Korvel"
  run Install "$HOME" "$T/src/Korvel"
  assert_failure 1
  refute [ -e "$HOME/Korvel/extra-funcs" ]
  refute [ -e "$HOME/Korvel/fifo" ]
  run cat "$HOME/Korvel/install.log"
  refute_line "$HOME/Korvel/extra-funcs"
  refute_line "$HOME/Korvel/fifo"
  assert_line "$HOME/Korvel/locked"
  assert_line "$HOME/Korvel/uninstall"
  assert_line "$HOME/Korvel/resources/star.wav"
  chmod 0700 "$T/src/Korvel/locked"
}

@test "entries are copied in the order ls -A lists them, by the locale's collation" {
  # A collation unlike byte order (case and leading dots weigh little in it),
  # compiled privately: the test machine need not have the locale installed.
  mkdir -p "$T/locale"
  localedef -i en_US -f UTF-8 "$T/locale/en_US.UTF-8" 2>/dev/null ||
    [[ -d $T/locale/en_US.UTF-8 ]]
  local name
  mkdir -p "$T/src/order"
  for name in b B .h a_b 'a b' _x 10 9 Z .B é e f; do
    touch "$T/src/order/$name"
  done
  run env LOCPATH="$T/locale" LC_ALL=en_US.UTF-8 bash -c \
    'source "$LIB" && InstallInit "$HOME/dest" && Install "$HOME/dest" "$T/src/order/*" &&
     tail -n +3 "$HOME/dest/install.log" | sed "s|.*/||" && echo "ls:" && ls -A "$T/src/order"'
  assert_success
  assert_output "$(printf '%s\n' 10 9 'a b' a_b b .B B e é f .h _x Z ls: 10 9 'a b' a_b b .B B e é f .h _x Z)"
}

# listing_order <source dir> <target dir>: the log lines that an install of
# the source's entries into the target writes, depth first, each directory's
# entries in the order of ls -A.
listing_order() {
  local name
  while IFS= read -r name; do
    printf '%s\n' "$2/$name"
    [[ ! -d $1/$name ]] || listing_order "$1/$name" "$2/$name"
  done < <(ls -A "$1")
}

@test "a tree of more files than one copy takes is logged whole, in the order of ls -A" {
  # Files before, between and after subdirectories, one directory holding
  # more files than one cp is given, and a file to copy over.
  mkdir -p "$T/src/big/m-sub/deeper" "$T/src/big/z-sub" "$HOME/dest/big"
  touch "$T/src/big/a-"{0001..2100} "$T/src/big/n-"{1..5} "$T/src/big/z-last" \
    "$T/src/big/m-sub/"{1..30} "$T/src/big/m-sub/deeper/x" "$T/src/big/z-sub/y"
  printf 'old\n' >"$HOME/dest/big/n-3"
  InstallInit "$HOME/dest"
  run Install "$HOME/dest" "$T/src/big"
  assert_success
  diff <(tail -n +2 "$HOME/dest/install.log") <(listing_order "$T/src" "$HOME/dest" | grep -vx "$HOME/dest/big")
  diff -r "$T/src/big" "$HOME/dest/big"
}

# A disk that fills up: writes past a file size limit fail as they would on a
# full file system (SIGXFSZ ignored, so the writers see the error instead of
# dying), and the limit applies to the copies and to the log alike.
full_disk() { # <KiB> <script>: runs the script with the library read, under the limit
  bash -c 'trap "" XFSZ; ulimit -f "$1"; source "$LIB"; eval "$2"' _ "$((2 * $1))" "$2"
}

@test "a copy cut short by a full disk leaves no unlisted file; the rest is copied and Install fails" {
  make_app_tree "$T/src/Korvel"
  head -c 20000 /dev/zero >"$T/src/Korvel/big-new"
  head -c 20000 /dev/zero >"$T/src/Korvel/big-old"
  mkdir "$HOME/Korvel"
  printf 'there before\n' >"$HOME/Korvel/big-old"
  run full_disk 8 'InstallInit "$HOME/Korvel" && Install "$HOME" "$T/src/Korvel"'
  assert_failure 1
  assert_output --partial "File too large"
  # The new file that was cut short is gone; the one that was there before,
  # now cut short too, is listed for the uninstaller.
  refute [ -e "$HOME/Korvel/big-new" ]
  run cat "$HOME/Korvel/install.log"
  assert_line "$HOME/Korvel/big-old"
  assert_line "$HOME/Korvel/uninstall"
  assert_line "$HOME/Korvel/resources/star.wav"
  diff <(find "$HOME/Korvel" -mindepth 1 | LC_ALL=C sort) <(LC_ALL=C sort "$HOME/Korvel/install.log")
}

@test "a file that cp could not write over fails Install, even where one of the same size was there" {
  if ((EUID == 0)); then
    skip "root writes over every file"
  fi
  make_app_tree "$T/src/Korvel"
  # ~/Korvel/resources a link into a directory of stale files of the same
  # sizes, which this user may not write (as another user's would be).
  mkdir -p -- "$HOME/Korvel" "$T/stale"
  cp -- "$T/src/Korvel/resources/"* "$T/stale/"
  chmod 0444 "$T/stale/"*
  chmod 0555 "$T/stale"
  ln -s -- "$T/stale" "$HOME/Korvel/resources"
  InstallInit "$HOME/Korvel"
  run Install "$HOME" "$T/src/Korvel"
  assert_failure 1
  assert_output --partial "cannot create regular file"
  # Logged as a copy over them would be, for the uninstaller to remove.
  run cat "$HOME/Korvel/install.log"
  assert_line "$T/stale/0.wav"
  assert_line "$HOME/Korvel/uninstall"
  chmod 0755 "$T/stale"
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

@test "names with blanks, quotes, pattern characters, printf's own and dashes stay whole" {
  local -a names=('with blank' ' lead' 'trail ' '*' '?' '[ab]' 'a*b' "it's"
    'say "hi"' '-rf' '--' '-' 'back\slash' '$HOME' $'tab\tin' 'é' '100%' '%s%n' 'back\n')
  local name
  mkdir -p "$T/src/odd/*" "$T/src/odd/-d"
  for name in "${names[@]}"; do
    [[ $name == '*' ]] || printf '%s\n' "$name" >"$T/src/odd/$name"
    printf '%s\n' "$name" >"$T/src/odd/*/$name"
  done
  touch "$T/src/odd/-d/x"
  # A directory named "*" inside a source is an entry like any other, not the
  # * form over and over: the timeout catches that.
  # The last destination's own path holds "%" and "\".
  run timeout 60 bash -c 'source "$LIB" && InstallInit "$HOME/odd" && Install "$HOME" "$T/src/odd" &&
    Install "$HOME/odd/direct" "$T/src/odd/-rf" "$T/src/odd/with blank" "$T/src/odd/[ab]" &&
    Install "$HOME/odd/50% \n" "$T/src/odd/-d"'
  assert_success
  diff -r --exclude=install.log --exclude=direct --exclude='50%*' "$T/src/odd" "$HOME/odd"
  [[ -f $HOME/odd/direct/-rf && -f "$HOME/odd/direct/with blank" && -f "$HOME/odd/direct/[ab]" ]]
  run cat "$HOME/odd/install.log"
  for name in "${names[@]}"; do
    assert_line "$HOME/odd/$name"
    assert_line "$HOME/odd/*/$name"
  done
  assert_line "$HOME/odd/-d/x"
  assert_line "$HOME/odd/50% \n"
  assert_line "$HOME/odd/50% \n/-d"
  assert_line "$HOME/odd/50% \n/-d/x"
  # odd, its log, "*", -d, -d/x, the names twice but "*" once, then the
  # direct Install's directory and three files, and the last one's directory,
  # -d and -d/x, in the same log.
  assert_equal "${#lines[@]}" $((5 + 2 * ${#names[@]} - 1 + 4 + 3))

  run UnInstall "$HOME/odd"
  assert_success
  refute [ -e "$HOME/odd" ]
}

@test "names with a line feed are neither copied nor logged" {
  mkdir -p "$T/src/tree/"$'dir\nx'
  touch "$T/src/tree/good1" "$T/src/tree/"$'bad\nname' "$T/src/tree/good2" \
    "$T/src/tree/"$'dir\nx/inner'
  # A link to a name that ends in a line feed, beside a decoy of the name that
  # is left once the line feed is cut off.
  printf 'secret\n' >"$T/src/target"
  printf 'other\n' >"$T/src/target"$'\n'
  ln -s "target"$'\n' "$T/src/plain"
  ln -s "../target"$'\n' "$T/src/tree/plain"

  InstallInit "$HOME/dest"
  run Install "$HOME/dest" "$T/src/tree"
  assert_failure 1
  assert_equal "$(ls -A "$HOME/dest/tree")" $'good1\ngood2'
  run Install "$HOME/dest" "$T/src/"$'bad\nsource'
  assert_failure 1
  run Install "$HOME/dest" "$T/src/plain"
  assert_failure 1
  refute [ -e "$HOME/dest/target" ]
  run Install "$HOME/"$'new\ndest' "$T/src/tree/good1"
  assert_failure 1
  refute [ -e "$HOME/"$'new\ndest' ]
  run Install "$HOME/dest"$'\n' "$T/src/target"
  assert_failure 1
  refute [ -e "$HOME/dest/target" ]

  run cat "$HOME/dest/install.log"
  assert_equal "${#lines[@]}" 5
  local line
  while IFS= read -r line; do
    [[ -e $line ]] || fail "log line names nothing: $line"
  done <"$HOME/dest/install.log"
}

# UnInstall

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

# hand_tree <name>...: a fresh $HOME/app holding the named files, each with
# its name as content, and the directories they need.
hand_tree() {
  local name
  rm -rf "$HOME/app" && mkdir -p "$HOME/app" || return 1
  for name in "$@"; do
    [[ $name != */* ]] || mkdir -p "$HOME/app/${name%/*}"
    printf '%s\n' "$name" >"$HOME/app/$name"
  done
}

# walk_hand_log <line>...: writes the lines, each a name below $HOME/app, as
# that directory's install.log after the directory and the log, runs UnInstall
# on it and prints its status and then what is left below $HOME/app.
walk_hand_log() {
  local name status=0
  local -a log=("$HOME/app" "$HOME/app/install.log")
  for name in "$@"; do
    log+=("$HOME/app/$name")
  done
  printf '%s\n' "${log[@]}" >"$HOME/app/install.log"
  UnInstall "$HOME/app" 2>/dev/null || status=$?
  printf 'status %s\n' "$status"
  [[ ! -e $HOME/app ]] || (cd "$HOME/app" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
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

# The reading shell

@test "the library leaves the caller's options, IFS and variables as they were" {
  make_app_tree "$T/src/Korvel"
  # Failing entries first, under errexit: the rest must still be copied.
  mkfifo "$T/src/Korvel/0fifo"
  touch "$T/src/Korvel/"$'0new\nline'
  local prelude
  for prelude in \
    'set +euf' \
    $'set -euf -o pipefail -C\nshopt -s inherit_errexit lastpipe failglob nullglob dotglob extglob nocasematch\nIFS=/-.'; do
    rm -rf "$HOME" && mkdir "$HOME"
    run bash -c "$prelude"$'\n''
      state() {
        printf "%s\n" "$-"; set +o; shopt -p; declare -p IFS
        compgen -v | grep -vx -e logfilename -e earlierdirs -e expected
      }
      expected=$(state)
      source "$LIB"
      check() {
        diff <(printf "%s\n" "$expected") <(state) && return 0
        echo "changed by $1"; exit 1
      }
      fails() {
        if "$@"; then echo "$1 succeeded"; exit 1; else [[ $? == 1 ]] || exit 1; fi
      }
      check source
      declare -p logfilename earlierdirs >/dev/null
      FullPath "$T/src/../src" >/dev/null; check FullPath
      InstallInit "$T/again"; InstallInit "$T/again"; check "InstallInit over a log"
      InstallInit "$HOME/Korvel"; check InstallInit
      fails Install "$HOME" "$T/src/Korvel"; check Install
      [[ -f $HOME/Korvel/uninstall && ! -e $HOME/Korvel/0fifo ]] || { echo "not copied"; exit 1; }
      # In the background errexit stays in force, as for a caller that tests
      # nothing: the failing entries still leave the rest to be copied.
      { InstallInit "$T/bg"; Install "$T/bg" "$T/src/Korvel"; } & wait "$!" && { echo "Install succeeded"; exit 1; }
      [[ -f $T/bg/Korvel/uninstall ]] || { echo "not copied under errexit"; exit 1; }
      fails InstallInit "$T/missing/dir" 2>/dev/null; check "failing InstallInit"
      fails Install "$HOME" "$T/missing"; check "failing Install"
      fails UnInstall "$T/missing"; check "failing UnInstall"
      UnInstall "$HOME/Korvel"; check UnInstall
      echo done'
    assert_success
    assert_output 'done'
    assert_equal "$(ls -A "$HOME")" ""
  done
}
# moved_or_copied <how> <source> <record>: installs the source as
# ~/Korvel, with the record first, by InstallMove or by InstallInit and
# Install, and prints the result: every path with its type and mode, then
# the log.
moved_or_copied() {
  if [[ $1 == move ]]; then
    InstallMove "$HOME/Korvel" "$2" "$3" || return
  else
    InstallInit "$HOME/Korvel" && Install "$HOME/Korvel" "$3" && Install "$HOME" "$2" || return
  fi
  (cd "$HOME/Korvel" && find . -printf '%y %m %P\n' | LC_ALL=C sort)
  cat -- "$HOME/Korvel/install.log"
}

@test "InstallMove makes the paths, modes and log that InstallInit and Install make, under any umask" {
  make_app_tree "$T/src/Korvel"
  mkdir -p -- "$T/src/Korvel/resources/deep" "$T/src/Korvel/.hidden"
  printf 'x\n' >"$T/src/Korvel/resources/deep/file"
  chmod 0700 "$T/src/Korvel/resources/deep"
  chmod 0666 "$T/src/Korvel/crashreporter"
  chmod 0600 "$T/src/Korvel/jq"
  local mask how
  for mask in 022 077 027 002; do
    for how in copy move; do
      rm -rf -- "$HOME/Korvel" "${T:?}/$how"
      mkdir -p -- "$T/$how"
      cp -a -- "$T/src/Korvel" "$T/$how/Korvel"
      printf 'record\n' >"$T/$how/desktop-files.before"
      # shellcheck disable=SC2030 # each case in a subshell of its own
      (umask "$mask" && moved_or_copied "$how" "$T/$how/Korvel" "$T/$how/desktop-files.before") >"$T/$how.out"
    done
    assert_equal "umask $mask: $(cat "$T/move.out")" "umask $mask: $(cat "$T/copy.out")"
    # What was read from the source leads to the installed directory.
    assert [ -L "$T/move/Korvel" ]
    assert [ "$T/move/Korvel" -ef "$HOME/Korvel" ]
  done
  assert_equal "$(sed -n 3p "$HOME/Korvel/install.log")" "$HOME/Korvel/desktop-files.before"
}

@test "InstallMove changes nothing where a rename would not give a copy's result" {
  local cases=(
    "something at the directory" there
    "a link in the source" link
    "a fifo in the source" fifo
    "a log of its own in the source" log
    "the source on another file system" elsewhere
  )
  local i src
  for ((i = 0; i < ${#cases[@]}; i += 2)); do
    rm -rf -- "$HOME/Korvel" "$T/src"
    src=$T/src/Korvel
    case ${cases[i + 1]} in
      elsewhere)
        [[ -d /dev/shm && -w /dev/shm && $(stat -c %d /dev/shm) != $(stat -c %d "$HOME") ]] || continue
        src=$(mktemp -d /dev/shm/korvel-move.XXXXXX)/Korvel
        ;;
    esac
    make_app_tree "$src"
    case ${cases[i + 1]} in
      there) mkdir -- "$HOME/Korvel" ;;
      link) ln -s jq "$src/jq-link" ;;
      fifo) mkfifo "$src/resources/fifo" ;;
      log) printf '%s\n' "$src" >"$src/install.log" ;;
    esac
    local before
    before=$(tree_state "$src")
    run InstallMove "$HOME/Korvel" "$src"
    assert_equal "${cases[i]}: $status" "${cases[i]}: 2"
    assert_equal "$(tree_state "$src")" "$before"
    [[ ${cases[i + 1]} == there ]] || refute [ -e "$HOME/Korvel" ]
    [[ ${cases[i + 1]} != elsewhere ]] || rm -rf -- "${src%/Korvel}"
  done
}
