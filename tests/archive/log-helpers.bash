# shellcheck shell=bash
#
# Helpers of the suites of the install log and its walk (common, log,
# transfer, remove-plan, remove, extra-funcs): the test's home and the
# library read, trees to install and ways to compare them, a disk that fills
# up, and logs written by hand.

# log_setup: a home of the test's own below the test's directory, which is
# the working directory, and the library read ($LIB).
log_setup() {
  LIB=$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export LIB T HOME="$T/home" LC_ALL=C.UTF-8
  mkdir -p -- "$HOME" "$T/src"
  cd "$T" || return 1
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$LIB"
}

# log_teardown: tests lock files and directories away; bats must be able to
# clean up.
log_teardown() {
  chmod -R u+rwX "$T" 2>/dev/null || true
}

# make_app_tree <dir>: a small copy of the archive's application directory,
# with entries whose `ls -A` order in the C.UTF-8 locale is fixed.
make_app_tree() {
  local dir=$1 name
  mkdir -p -- "$dir/resources"
  for name in Korvel crashreporter extra-funcs jq uninstall; do
    printf '%s\n' "$name" >"$dir/$name"
  done
  chmod 0755 "$dir/Korvel" "$dir/jq" "$dir/uninstall"
  for name in 0.wav 1.wav star.wav; do
    printf 'RIFF %s\n' "$name" >"$dir/resources/$name"
  done
}

# expected_app_log <installed dir>: the log that InstallInit on a missing
# directory plus Install of make_app_tree's tree writes.
expected_app_log() {
  local dir=$1 name
  printf '%s\n' "$dir" "$dir/install.log"
  for name in Korvel crashreporter extra-funcs jq resources resources/0.wav \
    resources/1.wav resources/star.wav uninstall; do
    printf '%s\n' "$dir/$name"
  done
}

# tree_state <dir>: every path below the directory with its type, one per
# line, sorted, so that two states compare as text.
tree_state() {
  find "$1" -printf '%y %p\n' | LC_ALL=C sort
}

# A disk that fills up: writes past a file size limit fail as they would on a
# full file system (SIGXFSZ ignored, so the writers see the error instead of
# dying), and the limit applies to the copies and to the log alike.
full_disk() { # <KiB> <script>: runs the script with the library read, under the limit
  bash -c 'trap "" XFSZ; ulimit -f "$1"; source "$LIB"; eval "$2"' _ "$((2 * $1))" "$2"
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
