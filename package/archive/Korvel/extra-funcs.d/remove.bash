# shellcheck shell=bash
#
# Removing what an install log lists, last line first, only inside the
# application directory, the uninstaller's own files last.
#
# Offers: UnInstall.
# Needs: common, log (ReadInstallLog); rm, find, awk.

# UnInstall <directory>: removes what the directory's install.log lists, from
# its last line to its first. A file, or a link to one, is removed; a directory,
# or a link to one, only when it holds no entry, and a link only as a link;
# a directory that still holds something stays and the walk goes on. A line
# that names nothing any more was removed already (by the user, or by an
# earlier walk that stopped further up) and is passed over. 0 when the walk
# passed the first line; 1 when there is no log, or when a path that is there
# could not be removed or is neither file nor directory: the walk stops there,
# and that line and all above it stay listed, so that a later walk can finish.
# A stop is told on standard error, naming the path, so that the user knows
# what holds the uninstall up.
#
# The uninstaller's own files (uninstallOwnFiles) go last, just before the
# log's own line.
#
# Files and directories go to one rm per run of consecutive lines, since one
# rm per line would be most of an uninstall's time; `rm -d` removes a directory of
# the run only once nothing is left in it, the files before it gone. rm goes
# on past a path it cannot remove, so a path joins the run only when the tests
# here say its removal will succeed (see uninstallBatchable); should the rm
# fail all the same, or find a directory that still holds something, the run
# is taken again line by line and the walk stops at the first path that is
# still there and cannot go. Files of that run above it may be gone then,
# their lines still listed; the log itself always goes alone. The tests are
# made for the whole directory at once, by one find (uninstallCleanPaths),
# since testing each line by itself would cost more than removing it.
#
# Only paths inside the directory go. A log written while the directory was
# elsewhere (a home moved or restored under another path) is read as if
# written where the directory is now: its own line tells where that was. A
# line that still points outside, by its text, by ".." or through a link
# inside the directory, is passed over, named on standard error, and does
# not fail the walk.
UnInstall() {
  local nocase=-u status=0
  # Paths are told apart by [[ ]] and case, which a caller's nocasematch
  # would make take "korvel" for "Korvel".
  shopt -q nocasematch && nocase=-s
  shopt -u nocasematch
  uninstallWalk "$@" || status=$?
  shopt "$nocase" nocasematch
  return "$status"
}

# uninstallWalk <directory>: UnInstall itself.
uninstallWalk() {
  # The walk's own variables, which its steps take by the name "walk": the
  # directory and its log; directories found to lie inside, each looked at
  # once; the paths found fit for a run in one go (uninstallCleanPaths); the
  # run so far, as a list and for lookup; the uninstaller's own files.
  # shellcheck disable=SC2034 # the walk's steps use them by name
  local walk_dir walk_log path
  # shellcheck disable=SC2034 # the walk's steps use them by name
  local -a lines walk_batch=() order=() walk_found=()
  # shellcheck disable=SC2034 # the walk's steps use them by name
  local -A walk_inside=() walk_clean=() walk_batched=() walk_own=()
  [[ $# -eq 1 ]] || return 1
  FullPathInto walk_dir "$1"
  # Without this, a path that cannot be resolved would make "/install.log"
  # the log to walk.
  [[ -n $walk_dir ]] || return 1
  walk_dir=${walk_dir%/}
  walk_log=$walk_dir/install.log
  uninstallOwnFiles walk_own "$walk_dir"
  [[ -f $walk_log ]] || return 1
  ! uninstallAtOnce walk || return 0
  if ! ReadInstallLog lines "$walk_dir"; then
    uninstallStopped "could not read ${walk_log}"
    return 1
  fi
  if ((${#lines[@]} == 0)); then
    uninstallStopped "${walk_log} is empty"
    return 1
  fi
  # The plan: the order of the walk, and which paths may go in runs.
  uninstallOrder order lines "$walk_log" walk_own
  uninstallFindTree walk_found "$walk_dir"
  uninstallCleanPaths walk
  # Its execution: most paths are found clean and join the run as they are;
  # the others go the careful way, each by itself.
  for path in "${order[@]}"; do
    if [[ -n ${walk_clean[$path]-} ]]; then
      uninstallJoinRun walk "$path" || return 1
    else
      uninstallStep walk "$path" || return 1
    fi
  done
  uninstallRemoveRun "${walk_batch[@]}"
}

# uninstallOrder <array variable> <lines array variable> <log>
# <own files associative array variable>: sets the first array to the order
# in which the walk takes the log's lines: from the last to the first, empty
# ones left out, and the uninstaller's own files that are listed below the
# log's own line moved to right before it (to the end, when no line names
# the log).
uninstallOrder() {
  local -n order_out=$1 order_lines=$2 order_own=$4
  local log=$3 path i log_passed=no
  local -a last=()
  order_out=()
  for ((i = ${#order_lines[@]} - 1; i >= 0; i--)); do
    path=${order_lines[i]}
    [[ -n $path ]] || continue
    if [[ $log_passed == no ]]; then
      if [[ -n ${order_own[$path]-} ]]; then
        last+=("$path")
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

# uninstallOwnFiles <associative array variable> <canonical directory>: sets
# the array to the uninstaller's own files in the directory: the
# uninstaller, this library and the jq it runs. The walk takes them last,
# right before the log's own line, and each by itself, never in a run that
# may fail after them: a walk that stops leaves them, and the uninstall can
# be run again once the obstacle is gone.
uninstallOwnFiles() {
  local -n own_files=$1
  local name
  own_files=()
  # shellcheck disable=SC2034 # the caller's array, by its name
  for name in uninstall extra-funcs jq; do
    own_files[$2/$name]=1
  done
}

# uninstallFindTree <array variable> <canonical directory>: sets the array to
# every path below the directory, and the directory, that passes the tests
# of uninstallBatchable: a plain file or directory, no link, writable, in a
# directory that is writable, searchable and not sticky. find walks the tree without following
# links, so each path it prints lies inside by its text and has no link on
# its way. A directory that cannot be listed keeps its entries out.
#
# find prints one path a line, "!" before those that do not pass, a name with
# a line feed as "!" alone (no log line names it), and the shell splits its
# output at once: read a line at a time, from a pipe, bash would make a
# system call per byte.
uninstallFindTree() {
  local -n found_paths=$1
  local - dir=$2 out IFS=$'\n'
  local -a all=()
  found_paths=()
  [[ $dir != *$'\n'* ]] || return 0
  out=$(uninstallFindTest "$dir")
  set -f
  # shellcheck disable=SC2206 # split at line feeds on purpose, expansion is off
  all=($out)
  # Those that did not pass are empty now, and uninstallCleanPaths skips them.
  # shellcheck disable=SC2034 # the caller's array, by its name
  found_paths=("${all[@]##"!"*}")
}

# uninstallFindTest <canonical directory>: prints the directory and every
# path below it, one a line, with "!" before each that does not pass the
# tests of uninstallBatchable (see uninstallFindTree); 1 when find failed.
uninstallFindTest() {
  find "$1" '(' -name $'*\n*' -prune -printf '!\n' ')' -o \
    '(' -type d '(' '!' -writable -o '!' -executable -o -perm -1000 ')' -prune -printf '!%p\n' ')' -o \
    '(' '(' -type f -o -type d ')' -writable -print ')' -o -printf '!%p\n' 2>/dev/null
}

# uninstallCleanPaths <walk>: fills the walk's clean paths with those it found
# that may join a run: all but the directory itself, whose own directory
# find did not test, the log and the uninstaller's own files, which go
# alone, in their order.
uninstallCleanPaths() {
  # shellcheck disable=SC2178 # the walk's variables, by their names
  local -n w_found=${1}_found w_clean=${1}_clean w_dir=${1}_dir w_log=${1}_log w_own=${1}_own
  local path
  # shellcheck disable=SC2034 # the walk's lookup, by its name
  for path in "${w_found[@]}"; do
    [[ -z $path ]] || w_clean[$path]=1
  done
  for path in "$w_dir" "$w_log" "${!w_own[@]}"; do
    unset -v 'w_clean[$path]'
  done
}

# uninstallAtOnce <walk>: the usual uninstall, the whole tree in three rm runs: when
# every entry below the directory passes the tests of uninstallFindTree and
# the log, written where the directory is, lists exactly those entries (and
# perhaps the directory), each once and after the line of its own directory,
# a walk of the log would remove every one of them and find nothing in its
# way. Then each entry at the top goes with all it holds, but the
# uninstaller, the library and jq, which go next, and the log, which goes
# last, with the directory when the log lists it. <walk> names the walk's
# variables. 0 when all went; 1 when this is no such tree, or an rm failed
# for a reason the shell does not see: the walk then reads the log and takes
# what is left line by line and tells where it stops.
uninstallAtOnce() {
  local -n w_dir=${1}_dir w_log=${1}_log
  local plan line parent listed=0 first="" second=""
  local -a tops=() own_listed=() final=("$w_log")
  # A log written elsewhere (a moved home) is read by the walk.
  { IFS= read -r first && IFS= read -r second; } 2>/dev/null <"$w_log" || :
  [[ $first == "$w_log" || $second == "$w_log" ]] || return 1
  plan=$(uninstallAtOncePlan "$1") || return 1
  while IFS= read -r line; do
    case $line in
      T*) tops+=("${line#T}") ;;
      O*) own_listed+=("${line#O}") ;;
      "listed 1") listed=1 ;;
    esac
  done <<<"$plan"
  if ((listed)); then
    final+=("$w_dir")
    parent=${w_dir%/*}
    parent=${parent:-/}
    [[ -w $parent && -x $parent && ! -k $parent ]] || return 1
  fi
  if ((${#tops[@]} > 0)); then
    rm -rf -- "${tops[@]}" 2>/dev/null || return 1
  fi
  if ((${#own_listed[@]} > 0)); then
    rm -f -- "${own_listed[@]}" 2>/dev/null || return 1
  fi
  rm -f -d -- "${final[@]}" 2>/dev/null
}

# uninstallAtOncePlan <walk>: the tests of uninstallAtOnce, find's output and the log
# read by one awk: in the shell they would take tens of microseconds a line,
# seconds for a large application. Prints "T" and each entry at the top that
# goes with all it holds, "O" and each of the uninstaller's own files, then
# "listed 1" when the log lists the directory, else "listed 0"; 1 when this
# is no such tree, find or the log's reading failed, or there is no awk. No
# path holds a line feed: find marks those, and no log line can.
uninstallAtOncePlan() {
  local -n w_dir=${1}_dir w_log=${1}_log w_own=${1}_own
  local - own_text
  set -o pipefail
  printf -v own_text '%s\n' "${!w_own[@]}"
  uninstallFindTest "$w_dir" | LC_ALL=C KORVEL_DIR=$w_dir KORVEL_LOG=$w_log KORVEL_OWN=$own_text awk '
    BEGIN {
      dir = ENVIRON["KORVEL_DIR"]; logfile = ENVIRON["KORVEL_LOG"]
      split(ENVIRON["KORVEL_OWN"], names, "\n")
      for (i in names) if (names[i] != "") own[names[i]] = 1
    }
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
        if (path == dir) { listed = 1; continue }
        parent = path; sub(/\/[^\/]*$/, "", parent)
        # Below the top, each entry comes after the line of its directory.
        if (parent != dir) { if (parent == "" || !(parent in seen)) exit 1; continue }
        if (path == logfile) continue
        if (path in own) plan = plan "O" path "\n"
        else plan = plan "T" path "\n"
      }
      if (got < 0) exit 1
      # Every entry found is listed; with the counts equal, every line names one.
      if (nseen != nfound - 1 + listed) exit 1
      for (path in found) if (!(path in seen)) exit 1
      printf "%slisted %d\n", plan, listed + 0
    }' 2>/dev/null
}

# uninstallStep <walk> <path>: one line of the walk, the careful way: a line
# outside the directory is named and passed over; the log and the
# uninstaller's own files each go alone, after all below them are gone,
# never as part of a run that may fail after them; a path that the tests of
# uninstallBatchable pass joins the walk's run; any other ends the
# run and goes alone. 1 when the walk stops.
uninstallStep() {
  # shellcheck disable=SC2178 # the walk's variables, by their names
  local -n w_dir=${1}_dir w_log=${1}_log w_own=${1}_own w_batch=${1}_batch w_batched=${1}_batched
  local path=$2
  if ! uninstallInside "${1}_inside" "$w_dir" "$path"; then
    printf "Korvel's uninstall left %s in place: it is outside %s\n" "$path" "$w_dir" >&2
    return 0
  fi
  if [[ $path != "$w_log" && -z ${w_own[$path]-} ]] && uninstallBatchable "$path"; then
    uninstallJoinRun "$1" "$path"
    return
  fi
  uninstallRemoveRun "${w_batch[@]}" || return 1
  w_batch=()
  # shellcheck disable=SC2034 # the walk's lookup, by its name
  w_batched=()
  uninstallRemoveLine "$path"
}

# uninstallJoinRun <walk> <path>: adds the path to the walk's run, once the
# run so far has been removed when it is full (a bounded run keeps rm's
# arguments within the system's limit) or holds the path's own directory:
# the walk reaches that directory first and finds it holding the path, so
# the directory stays; in one rm it would go once the path went after it.
# 1 when that removal stopped the walk.
uninstallJoinRun() {
  # shellcheck disable=SC2178 # the walk's variables, by their names
  local -n w_batch=${1}_batch w_batched=${1}_batched
  local parent=${2%/*}
  if [[ -n $parent && -n ${w_batched[$parent]-} ]] || ((${#w_batch[@]} >= 2000)); then
    uninstallRemoveRun "${w_batch[@]}" || return 1
    w_batch=()
    w_batched=()
  fi
  w_batch+=("$2")
  w_batched[$2]=1
}

# uninstallInside <associative array variable> <canonical directory> <path>:
# 0 when the path is the
# directory or lies inside it: below it by its text, no "." or ".."
# component, and no link on the way from the directory to it (the path
# itself may be a link: it goes as a link). The array remembers the
# directories on the way found to be no links.
uninstallInside() {
  local -n inside_dirs=$1
  local dir=$2 rest sub
  [[ $2 != "$3" ]] || return 0
  [[ $3 == "$dir"/* ]] || return 1
  rest=${3#"$dir"/}
  while [[ $rest == */ ]]; do
    rest=${rest%/}
  done
  [[ -n $rest ]] || return 0
  case /$rest/ in
    */./* | */../*) return 1 ;;
  esac
  [[ $rest == */* ]] || return 0
  rest=${rest%/*}/
  sub=$dir
  while [[ -n $rest ]]; do
    sub+=/${rest%%/*}
    rest=${rest#*/}
    [[ -z ${inside_dirs[$sub]-} ]] || continue
    [[ ! -L $sub ]] || return 1
    inside_dirs[$sub]=1
  done
  return 0
}

# uninstallBatchable <path>: 0 when the path is a plain file, or a directory,
# whose removal cannot fail for any reason the shell can see: not a link,
# writable (an immutable one is not), in a directory that this user may
# change (not on a read-only file system, not immutable) and that is not
# sticky, where the owners would decide. A directory that still holds
# something when its turn comes is no failure: it stays.
uninstallBatchable() {
  local path=$1 parent
  [[ $path == /?* && $path != */ && ! -L $path && -w $path ]] || return 1
  [[ -f $path || -d $path ]] || return 1
  parent=${path%/*}
  [[ -n $parent && -w $parent && -x $parent && ! -k $parent ]]
}

# uninstallRemoveRun <path>...: removes files and empty directories with one
# rm; 0 when all are gone. Otherwise the paths are taken again one at a time
# in their order, as the walk takes them, and the first that cannot be
# removed ends it with 1, told on standard error.
uninstallRemoveRun() {
  local path
  (($# > 0)) || return 0
  rm -f -d -- "$@" 2>/dev/null && return 0
  for path in "$@"; do
    uninstallRemoveLine "$path" || return 1
  done
  return 0
}

# uninstallRemoveLine <path>: one line of the walk. 0 when nothing is there
# (any more), when the file or the empty directory was removed, or when the
# directory still holds something; 1, told on standard error, when a removal
# failed or the path is neither file nor directory.
uninstallRemoveLine() {
  local path=$1
  if [[ -f $path ]]; then
    rm -f -- "$path" || { uninstallStopped "could not remove ${path}"; return 1; }
  elif [[ -d $path ]]; then
    if uninstallHoldsNothing "$path"; then
      # "link/" would make rm -rf empty the directory behind the link.
      while [[ $path == */ && $path != / ]]; do
        path=${path%/}
      done
      rm -rf -- "$path" || { uninstallStopped "could not remove ${path}"; return 1; }
    fi
  elif [[ -e $path || -L $path ]]; then
    uninstallStopped "${path} is neither a file nor a directory"
    return 1
  fi
  return 0
}

# uninstallStopped <reason>: the one line that tells why the walk stopped.
uninstallStopped() {
  printf 'Korvel could not be uninstalled: %s\n' "$1" >&2
}

# uninstallHoldsNothing <directory>: 0 when `ls -A` would list no entry of the
# directory, hidden ones included; 1 otherwise. The glob runs in this shell
# instead of starting ls (DirEntriesInto). A GLOBIGNORE of the caller would
# hide entries from the glob, so then ls is asked after all.
uninstallHoldsNothing() {
  local dir=$1
  local -a entries
  if [[ -n ${GLOBIGNORE-} ]]; then
    [[ -z $(ls -A -- "$dir") ]]
    return
  fi
  DirEntriesInto entries "$dir"
  ((${#entries[@]} == 0))
}
