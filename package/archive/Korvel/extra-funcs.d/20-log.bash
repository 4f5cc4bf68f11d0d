# shellcheck shell=bash
#
# The install log: one canonical path per line, in the order of creation, in
# install.log of the application directory. Starting it, adding to it, and
# reading it back as if written where the directory is now.
#
# Offers: InstallInit, ReadInstallLog; for the copy: logAppend, logSalvage,
#   logFailedCopy.
# Globals: logfilename (the active log, set by InstallInit), earlierdirs (see
#   below; filled by the caller before InstallInit).
# Needs: common.

# logfilename   the active install log, set by InstallInit
# earlierdirs   empty; the caller may fill it, before InstallInit, with the
#               canonical paths of directories that an earlier installation
#               made (as its install.log listed them): InstallInit and Install
#               list those of them that they find already there as if they
#               had made them, so that an uninstall removes them once empty.
logfilename=""
earlierdirs=()

# Paths that hold a line feed are refused: the install log keeps one path per
# line, so such a path could neither be listed nor be removed again. InstallInit
# and Install fail on one (status 1) without creating, copying or logging
# anything for it; inside a source directory that failure, like any other
# there, skips the entry concerned and makes Install's status 1 once the
# other entries have been copied.
#
# Nothing they write is left out of the log: a file whose copy failed part
# way (a full disk) is removed again, and a file or directory whose log line
# cannot be written is removed too, so that the uninstaller finds every trace.
#
# Every canonical path is taken with FullPathInto, never with a plain
# $(FullPath ...), which would drop line feeds at the end of a name and
# quietly turn it into another path.
#
# The functions keep working under whatever options the reading shell has set
# (errexit, nounset, noglob, noclobber, pipefail): every status is tested
# where it arises, no pattern is expanded, and the log is truncated with >|.

# InstallInit <directory>: makes the directory when nothing is there and starts
# a fresh install log in it, listing the directory first when this call made
# it, or an earlier installation did (see earlierdirs). Sets logfilename. 0
# when directory and log are ready, else 1.
InstallInit() {
  local dir created=no earlier
  local -A earliers=()
  [[ $# -eq 1 ]] || return 1
  FullPathInto dir "$1"
  [[ $dir != *$'\n'* ]] || return 1
  if [[ ! -e $dir ]]; then
    mkdir -p -- "$dir" || return 1
    created=yes
  elif [[ ! -d $dir ]]; then
    return 1
  else
    # Looked up, not compared: a caller's nocasematch would make [[ ]]
    # take another case for the same path.
    for earlier in "${earlierdirs[@]}"; do
      [[ -z $earlier ]] || earliers[$earlier]=1
    done
    [[ -z ${earliers[$dir]-} ]] || created=earlier
  fi
  logfilename=${dir%/}/install.log
  # A link in the log's place would turn the fresh log into a write to
  # whatever it leads to, outside the directory.
  if [[ -L $logfilename ]] || [[ -e $logfilename && ! -f $logfilename ]]; then
    return 1
  fi
  if [[ $created != no ]]; then
    if ! printf '%s\n' "$dir" >|"$logfilename" ||
      ! printf '%s\n' "$logfilename" >>"$logfilename"; then
      logInitUndo "$dir" "$created"
      return 1
    fi
  elif ! printf '%s\n' "$logfilename" >|"$logfilename"; then
    logInitUndo "$dir" no
    return 1
  fi
  return 0
}

# logInitUndo <directory> <created yes|no|earlier>: removes a log that
# could not be written in full (no log line would ever list it), and the
# directory when InstallInit made it.
logInitUndo() {
  rm -f -- "$logfilename"
  [[ $2 != yes ]] || rmdir -- "$1"
}

# logAppend <path>...: appends the paths to the log, one line each. When
# that fails, what the log lists is sorted out again (logSalvage); 1
# then.
logAppend() {
  local lines
  (($# > 0)) || return 0
  # One write for the lot, as far as the shell's buffer goes.
  printf -v lines '%s\n' "$@"
  printf '%s' "$lines" >>"$logfilename" && return 0
  logSalvage "$@"
  return 1
}

# logSalvage <path>...: after a failed append (a full disk): a line
# cut short at the log's end is cut away, since the next append would join
# it to another path; then the paths, files and directories just made, that
# no whole line lists are removed again, since no line would ever list them:
# the files first, then the directories from the last to the first, each
# once it is empty.
logSalvage() {
  local path line bytes=0 i LC_ALL=C
  local -a logged=() files=() dirs=()
  local -A listed=()
  mapfile logged <"$logfilename"
  for line in "${logged[@]}"; do
    if [[ $line == *$'\n' ]]; then
      listed[${line%$'\n'}]=1
      # LC_ALL=C: the length in bytes.
      bytes=$((bytes + ${#line}))
    else
      truncate -s "$bytes" -- "$logfilename"
    fi
  done
  for ((i = $#; i >= 1; i--)); do
    path=${!i}
    [[ -z ${listed[$path]-} ]] || continue
    if [[ -d $path && ! -L $path ]]; then
      dirs+=("$path")
    else
      files+=("$path")
    fi
  done
  ((${#files[@]} == 0)) || rm -f -- "${files[@]}"
  ((${#dirs[@]} == 0)) || rmdir -- "${dirs[@]}"
}

# logFailedCopy <target> <existed yes|no>: deals with what a failed copy
# left at the target. A file that the copy made is removed: after a full disk
# it is cut short, and no log line lists it. A file that was there before
# may have been overwritten in part; it is logged, as a copy over it would
# have been, so that the uninstaller removes it.
logFailedCopy() {
  local target=$1 existed=$2
  # A directory or a link in the target's place was there before and made
  # the copy fail untouched.
  [[ -f $target && ! -L $target ]] || return 0
  if [[ $existed == no ]] && rm -f -- "$target"; then
    return 0
  fi
  printf '%s\n' "$target" >>"$logfilename"
}

# ReadInstallLog <array variable> <canonical directory>: sets the array to
# the lines of the directory's install.log, read as if written where the
# directory is now: when the log's own line, one of its first two, names
# another place (a home moved or restored under another path), every line
# of that place is taken to the same path in this one. Lines of other places
# stay as they are. 1 when the log cannot be read.
ReadInstallLog() {
  local -n install_log_lines=$1
  # shellcheck disable=SC2034 # the caller's array, by its name
  mapfile -t install_log_lines <"${2%/}/install.log" || return 1
  logRelocate "$1" "${2%/}"
}

# logRelocate <array variable> <canonical directory>: the relocation of
# ReadInstallLog, on the lines it read.
logRelocate() {
  local -n relocated_lines=$1
  local dir=$2 own old i
  for own in "${relocated_lines[@]:0:2}"; do
    [[ $own == /*/install.log ]] || continue
    old=${own%/install.log}
    [[ $old != "$dir" ]] || return 0
    for i in "${!relocated_lines[@]}"; do
      [[ ${relocated_lines[i]} != "$old" ]] || relocated_lines[i]=$dir
    done
    relocated_lines=("${relocated_lines[@]/#"$old/"/"$dir/"}")
    return 0
  done
}
