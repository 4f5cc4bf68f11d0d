# shellcheck shell=bash
#
# Removing what an install log lists, last line first, only inside the
# application directory, the uninstaller's own files last.
#
# Offers: UnInstall, RemoveStopped, RemoveQuiet; removeSay (for mozilla).
# Globals: removeQuiet, set by RemoveQuiet: reading the library defines none.
# Needs: common, remove-plan; rm, ls.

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
# The uninstaller's own files (removePlanOwnFiles) go last, just before the
# log's own line.
#
# The walk is a plan (remove-plan), then its execution. The plan is the log's
# lines in the walk's order (removePlanOrder, the one place of that rule) and
# the paths among them that may go in runs. Usually the tree is exactly what its log
# lists, nothing in the way (removePlanTopLines): then the plan holds only the
# lines of the directory's own entries, each of which goes with all it holds,
# in runs of `rm -rf`; should one of those fail, the walk is planned again
# from the whole log, line by line, and tells where it stops.
#
# Files and directories go to one rm per run of consecutive lines, since one
# rm per line would be most of an uninstall's time; `rm -d` removes a directory of
# the run only once nothing is left in it, the files before it gone. rm goes
# on past a path it cannot remove, so a path joins the run only when the tests
# here say its removal will succeed (see removeBatchable); should the rm
# fail all the same, or find a directory that still holds something, the run
# is taken again line by line and the walk stops at the first path that is
# still there and cannot go. Files of that run above it may be gone then,
# their lines still listed; the log itself always goes alone. The tests are
# made for the whole directory at once, by one find (removePlanCleanPaths),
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
  removeWalk "$@" || status=$?
  shopt "$nocase" nocasematch
  return "$status"
}

# removeWalk <directory>: UnInstall itself.
removeWalk() {
  # The walk's own variables, which its steps take by the name "walk": the
  # directory and its log; the uninstaller's own files; the plan (the order,
  # the paths that may join a run, and whether those go whole); directories
  # found to lie inside, each looked at once; the run so far, as a list and
  # for lookup.
  # shellcheck disable=SC2034 # the walk's steps use them by name
  local walk_dir walk_log walk_whole="" walk_stop="" status
  # shellcheck disable=SC2034 # the walk's steps use them by name
  local -a walk_order=() walk_batch=()
  # shellcheck disable=SC2034 # the walk's steps use them by name
  local -A walk_own=() walk_clean=() walk_inside=() walk_batched=()
  [[ $# -eq 1 ]] || return 1
  FullPathInto walk_dir "$1"
  # Without this, a path that cannot be resolved would make "/install.log"
  # the log to walk.
  [[ -n $walk_dir ]] || return 1
  walk_dir=${walk_dir%/}
  walk_log=$walk_dir/install.log
  removePlanOwnFiles walk_own "$walk_dir"
  [[ -f $walk_log ]] || return 1
  if removePlanWhole walk; then
    status=0
    removeExecute walk || status=$?
    ((status == 2)) || return "$status"
  fi
  if ! removePlanByLine walk; then
    RemoveStopped "$walk_stop"
    return 1
  fi
  removeExecute walk
}

# removeExecute <walk>: the plan's execution. Most paths are clean and
# join the run as they are; the others go the careful way, each by itself.
# In a plan of whole entries the others (the uninstaller's own files, the
# log and the directory) go after the run, by one rm that tells nothing,
# and the log by one of its own, so that it stays when they could not go.
# 0 when all went; 1 when the walk stopped, told; 2 when a removal in a plan
# of whole entries failed: then the walk is to be planned again by line.
removeExecute() {
  # shellcheck disable=SC2178 # the walk's variables, by their names
  local -n w_order=${1}_order w_clean=${1}_clean w_whole=${1}_whole w_log=${1}_log
  local path
  local -a last=()
  for path in "${w_order[@]}"; do
    if [[ -n ${w_clean[$path]-} ]]; then
      removeJoinRun "$1" "$path" || return
    elif [[ -n $w_whole ]]; then
      removeFlushRun "$1" || return
      if [[ $path == "$w_log" && ${#last[@]} -gt 0 ]]; then
        rm -f -d -- "${last[@]}" 2>/dev/null || return 2
        last=()
      fi
      last+=("$path")
    else
      removeStep "$1" "$path" || return
    fi
  done
  removeFlushRun "$1" || return
  ((${#last[@]} == 0)) || rm -f -d -- "${last[@]}" 2>/dev/null || return 2
}

# removeStep <walk> <path>: one line of the walk, the careful way: a line
# outside the directory is named and passed over; the log and the
# uninstaller's own files each go alone, after all below them are gone,
# never as part of a run that may fail after them; a path that the tests of
# removeBatchable pass joins the walk's run; any other ends the
# run and goes alone. 1 when the walk stops.
removeStep() {
  # shellcheck disable=SC2178 # the walk's variables, by their names
  local -n w_dir=${1}_dir w_log=${1}_log w_own=${1}_own
  local path=$2
  if ! removeInside "${1}_inside" "$w_dir" "$path"; then
    printf "Korvel's uninstall left %s in place: it is outside %s\n" "$path" "$w_dir" >&2
    return 0
  fi
  if [[ $path != "$w_log" && -z ${w_own[$path]-} ]] && removeBatchable "$path"; then
    removeJoinRun "$1" "$path"
    return
  fi
  removeFlushRun "$1" || return
  removeLine "$path"
}

# removeJoinRun <walk> <path>: adds the path to the walk's run, once the
# run so far has been removed when it is full (a bounded run keeps rm's
# arguments within the system's limit) or holds the path's own directory:
# the walk reaches that directory first and finds it holding the path, so
# the directory stays; in one rm it would go once the path went after it.
# The status of that removal when it failed (see removeFlushRun).
removeJoinRun() {
  # shellcheck disable=SC2178 # the walk's variables, by their names
  local -n w_batch=${1}_batch w_batched=${1}_batched
  local parent=${2%/*}
  if [[ -n $parent && -n ${w_batched[$parent]-} ]] || ((${#w_batch[@]} >= 2000)); then
    removeFlushRun "$1" || return
  fi
  w_batch+=("$2")
  w_batched[$2]=1
}

# removeFlushRun <walk>: removes the walk's run and empties it. In a plan
# of whole entries, each goes with all it holds, and a failure is 2 (told
# nothing: the walk is planned again by line); else see removeRun,
# 1 when the walk stopped.
removeFlushRun() {
  # shellcheck disable=SC2178 # the walk's variables, by their names
  local -n w_batch=${1}_batch w_batched=${1}_batched w_whole=${1}_whole
  ((${#w_batch[@]} > 0)) || return 0
  if [[ -n $w_whole ]]; then
    rm -rf -- "${w_batch[@]}" 2>/dev/null || return 2
  else
    removeRun "${w_batch[@]}" || return 1
  fi
  w_batch=()
  # shellcheck disable=SC2034 # the walk's lookup, by its name
  w_batched=()
}

# removeInside <associative array variable> <canonical directory> <path>:
# 0 when the path is the
# directory or lies inside it: below it by its text, no "." or ".."
# component, and no link on the way from the directory to it (the path
# itself may be a link: it goes as a link). The array remembers the
# directories on the way found to be no links.
removeInside() {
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

# removeBatchable <path>: 0 when the path is a plain file, or a directory,
# whose removal cannot fail for any reason the shell can see: not a link,
# writable (an immutable one is not), in a directory that this user may
# change (not on a read-only file system, not immutable) and that is not
# sticky, where the owners would decide. A directory that still holds
# something when its turn comes is no failure: it stays.
removeBatchable() {
  local path=$1 parent
  [[ $path == /?* && $path != */ && ! -L $path && -w $path ]] || return 1
  [[ -f $path || -d $path ]] || return 1
  parent=${path%/*}
  [[ -n $parent && -w $parent && -x $parent && ! -k $parent ]]
}

# removeRun <path>...: removes files and empty directories with one
# rm; 0 when all are gone. Otherwise the paths are taken again one at a time
# in their order, as the walk takes them, and the first that cannot be
# removed ends it with 1, told on standard error.
removeRun() {
  local path
  (($# > 0)) || return 0
  rm -f -d -- "$@" 2>/dev/null && return 0
  for path in "$@"; do
    removeLine "$path" || return 1
  done
  return 0
}

# removeLine <path>: one line of the walk. 0 when nothing is there
# (any more), when the file or the empty directory was removed, or when the
# directory still holds something; 1, told on standard error, when a removal
# failed or the path is neither file nor directory.
removeLine() {
  local path=$1
  if [[ -f $path ]]; then
    rm -f -- "$path" || { RemoveStopped "could not remove ${path}"; return 1; }
  elif [[ -d $path ]]; then
    if removeHoldsNothing "$path"; then
      # "link/" would make rm -rf empty the directory behind the link.
      while [[ $path == */ && $path != / ]]; do
        path=${path%/}
      done
      rm -rf -- "$path" || { RemoveStopped "could not remove ${path}"; return 1; }
    fi
  elif [[ -e $path || -L $path ]]; then
    RemoveStopped "${path} is neither a file nor a directory"
    return 1
  fi
  return 0
}

# RemoveStopped <reason>: the one line that tells why the walk, or the
# uninstall, stopped.
RemoveStopped() {
  removeSay 'Korvel could not be uninstalled: %s\n' "$1"
}

# RemoveQuiet: from here on the removal's lines (RemoveStopped, and the
# traces it had to leave: mozillaKept) stay unsaid. An uninstall that
# install runs is a step of the install, which names the outcome in its own
# one line: a second line, about a removal the user did not ask for, would
# only mislead.
RemoveQuiet() {
  removeQuiet=1
}

# removeSay <format> [arg...]: one line on standard error, unless RemoveQuiet
# was called.
removeSay() {
  [[ ${removeQuiet-} != 1 ]] || return 0
  # shellcheck disable=SC2059 # the callers' own formats
  printf "$@" >&2
}

# removeHoldsNothing <directory>: 0 when `ls -A` would list no entry of the
# directory, hidden ones included; 1 otherwise. The glob runs in this shell
# instead of starting ls (DirEntriesInto). A GLOBIGNORE of the caller would
# hide entries from the glob, so then ls is asked after all.
removeHoldsNothing() {
  local dir=$1
  local -a entries
  if [[ -n ${GLOBIGNORE-} ]]; then
    [[ -z $(ls -A -- "$dir") ]]
    return
  fi
  DirEntriesInto entries "$dir"
  ((${#entries[@]} == 0))
}
