#!/usr/bin/env bats
# The transfer into the installation (Install, InstallMove), against
# real files as an ordinary user, each test in a home directory of its own:
# the log in creation order, failures, full disks, odd names and umasks.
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
