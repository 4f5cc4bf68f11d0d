# shellcheck shell=bash
#
# The plan of a removal by the install log: which paths the walk takes, in
# which order (the uninstaller's own files last: removePlanOrder is the one
# place of that rule), and which of them may go in runs, after the tests of
# removeBatchable, made for the whole tree by one find. Its execution is
# remove's.
#
# Offers (for remove): removePlanWhole, removePlanByLine,
#   removePlanOwnFiles.
# Needs: common, log (ReadInstallLog); find, awk.

# removePlanWhole <walk>: the plan of a tree that is exactly what its log
# lists (removePlanTopLines): the directory's own entries in the walk's
# order, all but the log and the uninstaller's own files to go whole. 1 when
# the tree is no such tree.
removePlanWhole() {
  # shellcheck disable=SC2178,SC2034 # the walk's variables, by their names
  local -n w_order=${1}_order w_own=${1}_own w_log=${1}_log w_whole=${1}_whole
  local -a lines=()
  removePlanTopLines lines "$1" || return 1
  removePlanOrder w_order lines "$w_log" w_own
  removePlanCleanPaths "$1" lines
  # shellcheck disable=SC2034 # read by the execution, by its name
  w_whole=yes
}

# removePlanByLine <walk>: the plan of the whole log, line by line: its
# lines in the walk's order, those that find found fit for a run in one go
# (removePlanCleanPaths). 1 when the log cannot be read or is empty, with
# the walk's stop set to the reason.
removePlanByLine() {
  # shellcheck disable=SC2178,SC2034 # the walk's variables, by their names
  local -n w_order=${1}_order w_own=${1}_own w_log=${1}_log w_dir=${1}_dir w_whole=${1}_whole \
    w_stop=${1}_stop
  local -a lines=()
  # shellcheck disable=SC2034 # read by removePlanCleanPaths, by its name
  local -a found=()
  # shellcheck disable=SC2034 # read by the execution, by its name
  w_whole=""
  if ! ReadInstallLog lines "$w_dir"; then
    # shellcheck disable=SC2034 # the walk's stop, by its name
    w_stop="could not read ${w_log}"
    return 1
  fi
  if ((${#lines[@]} == 0)); then
    # shellcheck disable=SC2034 # the walk's stop, by its name
    w_stop="${w_log} is empty"
    return 1
  fi
  removePlanOrder w_order lines "$w_log" w_own
  removePlanFindTree found "$w_dir"
  removePlanCleanPaths "$1" found
}

# removePlanOrder <array variable> <lines array variable> <log>
# <own files associative array variable>: sets the first array to the order
# in which the walk takes the log's lines: from the last to the first, empty
# ones left out, and the uninstaller's own files that are listed below the
# log's own line moved to right before it (to the end, when no line names
# the log), in their rank's order (removePlanOwnFiles).
removePlanOrder() {
  local -n order_out=$1 order_lines=$2 order_own=$4
  local log=$3 path i log_passed=no
  local -a last=()
  order_out=()
  for ((i = ${#order_lines[@]} - 1; i >= 0; i--)); do
    path=${order_lines[i]}
    [[ -n $path ]] || continue
    if [[ $log_passed == no ]]; then
      if [[ -n ${order_own[$path]-} ]]; then
        # By rank: an indexed array expands in the order of its indexes.
        last[${order_own[$path]}]=$path
        continue
      elif [[ $path == "$log" ]]; then
        log_passed=yes
        order_out+=("${last[@]}")
        last=()
      fi
    fi
    order_out+=("$path")
  done
  # shellcheck disable=SC2034 # the caller's array, by its name
  order_out+=("${last[@]}")
}

# removePlanOwnFiles <associative array variable> <canonical directory>: sets
# the array to the uninstaller's own files in the directory, each with its
# rank: the uninstaller, this library and the jq it runs, and the record of
# the desktop's places that it reads (identity's DESKTOP_RECORD). The walk
# takes them last, right before the log's own line, and each by itself,
# never in a run that may fail after them: a walk that stops leaves them,
# and the uninstall can be run again once the obstacle is gone. The
# uninstaller goes first of them and the record last, so that a walk ended
# in between (SIGKILL) never leaves an uninstaller without its library or
# its record: the next install runs such an uninstaller again, whose
# xdg-desktop-menu makes the stub menu and its directories anew, and only
# the record tells that they are Korvel's to remove. Without the
# uninstaller, the install walks the log itself.
removePlanOwnFiles() {
  local -n own_files=$1
  local name rank=0
  own_files=()
  # shellcheck disable=SC2034 # the caller's array, by its name
  for name in uninstall extra-funcs jq desktop-files.before; do
    own_files[$2/$name]=$((++rank))
  done
}

# removePlanTopLines <array variable> <walk>: the usual uninstall. When every
# entry below the directory passes the tests of removePlanFindTree and the
# log, written where the directory is, lists exactly those entries (and
# perhaps the directory), each once and after the line of its own
# directory, a walk of the log would remove every one of them and find
# nothing in its way; then each of the directory's own entries may go with
# all it holds. Sets the array to the log's lines of those entries (the
# directory's own line among them, when listed), in the log's order; 1 when
# this is no such tree, find or the log's reading failed, or there is no
# awk.
#
# The tests, find's output and the log are read by one awk: in the shell
# they would take tens of microseconds a line, seconds for a large
# application. No path holds a line feed: find marks those, and no log line
# can.
removePlanTopLines() {
  local -n top_lines=$1 w_dir=${2}_dir w_log=${2}_log
  local - out first="" second="" IFS=$'\n'
  top_lines=()
  # A log written elsewhere (a moved home) is read by line.
  { IFS= read -r first && IFS= read -r second; } 2>/dev/null <"$w_log" || :
  [[ $first == "$w_log" || $second == "$w_log" ]] || return 1
  set -o pipefail
  out=$(removePlanFindTest "$w_dir" | LC_ALL=C KORVEL_DIR=$w_dir KORVEL_LOG=$w_log awk '
    BEGIN { dir = ENVIRON["KORVEL_DIR"]; logfile = ENVIRON["KORVEL_LOG"] }
    # An entry that does not pass, or a name with a line feed. (exit runs
    # the END rule, which must then judge nothing.)
    /^!/ { unfit = 1; exit 1 }
    # The paths found, the directory first: it need not be listed.
    { if (nfound++ > 0) found[$0] = 1 }
    END {
      if (unfit || nfound == 0) exit 1
      while ((got = (getline path < logfile)) > 0) {
        if (path == "") continue
        if (path in seen) exit 1
        seen[path] = 1; nseen++
        if (path == dir) { listed = 1; tops = tops path "\n"; continue }
        parent = path; sub(/\/[^\/]*$/, "", parent)
        # Below the top, each entry comes after the line of its directory.
        if (parent != dir) { if (parent == "" || !(parent in seen)) exit 1; continue }
        tops = tops path "\n"
      }
      if (got < 0) exit 1
      # Every entry found is listed; with the counts equal, every line names one.
      if (nseen != nfound - 1 + listed) exit 1
      for (path in found) if (!(path in seen)) exit 1
      printf "%s", tops
    }' 2>/dev/null) || return 1
  set -f
  # shellcheck disable=SC2206,SC2034 # split at line feeds on purpose, expansion is off; the caller's array
  top_lines=($out)
}

# removePlanFindTree <array variable> <canonical directory>: sets the array to
# every path below the directory, and the directory, that passes the tests
# of removeBatchable: a plain file or directory, no link, writable, in a
# directory that is writable, searchable and not sticky. find walks the tree without following
# links, so each path it prints lies inside by its text and has no link on
# its way. A directory that cannot be listed keeps its entries out.
#
# find prints one path a line, "!" before those that do not pass, a name with
# a line feed as "!" alone (no log line names it), and the shell splits its
# output at once: read a line at a time, from a pipe, bash would make a
# system call per byte.
removePlanFindTree() {
  local -n found_paths=$1
  local - dir=$2 out IFS=$'\n'
  local -a all=()
  found_paths=()
  [[ $dir != *$'\n'* ]] || return 0
  out=$(removePlanFindTest "$dir")
  set -f
  # shellcheck disable=SC2206 # split at line feeds on purpose, expansion is off
  all=($out)
  # Those that did not pass are empty now, and removePlanCleanPaths skips them.
  # shellcheck disable=SC2034 # the caller's array, by its name
  found_paths=("${all[@]##"!"*}")
}

# removePlanFindTest <canonical directory>: prints the directory and every
# path below it, one a line, with "!" before each that does not pass the
# tests of removeBatchable (see removePlanFindTree); 1 when find failed.
removePlanFindTest() {
  find "$1" '(' -name $'*\n*' -prune -printf '!\n' ')' -o \
    '(' -type d '(' '!' -writable -o '!' -executable -o -perm -1000 ')' -prune -printf '!%p\n' ')' -o \
    '(' '(' -type f -o -type d ')' -writable -print ')' -o -printf '!%p\n' 2>/dev/null
}

# removePlanCleanPaths <walk> <paths array variable>: fills the walk's clean
# paths with those of the array (the paths find passed, or a whole tree's
# top lines) that may join a run: all but the directory itself, whose own
# directory find did not test, the log and the uninstaller's own files,
# which go alone, in their order.
removePlanCleanPaths() {
  # shellcheck disable=SC2178 # the walk's variables, by their names
  local -n w_clean=${1}_clean w_dir=${1}_dir w_log=${1}_log w_own=${1}_own clean_found=$2
  local path
  w_clean=()
  # shellcheck disable=SC2034 # the walk's lookup, by its name
  for path in "${clean_found[@]}"; do
    [[ -z $path ]] || w_clean[$path]=1
  done
  for path in "$w_dir" "$w_log" "${!w_own[@]}"; do
    unset -v 'w_clean[$path]'
  done
}
