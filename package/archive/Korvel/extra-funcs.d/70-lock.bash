# shellcheck shell=bash
#
# One installation at a time: a lock file in the settings directory that
# install and uninstall hold while they change anything, and beside it the
# one an install holds for its whole run, so that a second install started
# meanwhile answers at once instead of waiting to install again.
#
# Offers: LockInstallingOrExit, LockInstallationOrExit, LockRelease,
#   LockWouldMakeInto, LockUndo.
# Globals: KORVEL_INSTALL_LOCK_FD, KORVEL_INSTALLING_LOCK_FD (exported: the
#   held locks' descriptors), KORVEL_LOCK_TIMEOUT (read: seconds to wait).
# Needs: flock, mkdir.

# lockTimeout <variable>: sets the variable to how many seconds an install or
# uninstall waits for the lock: KORVEL_LOCK_TIMEOUT when set and not empty,
# else 120 (a whole reinstall takes well under a minute). Fails, the
# variable untouched, when KORVEL_LOCK_TIMEOUT is not a whole number of
# seconds: a typo must not turn into an endless wait or a shell error.
lockTimeout() {
  local value=${KORVEL_LOCK_TIMEOUT-}
  if [[ -z $value ]]; then
    printf -v "$1" '%d' 120
    return 0
  fi
  # At most nine digits: more would overflow the shell's arithmetic. Leading
  # zeros are decimal, not octal.
  [[ $value =~ ^[0-9]{1,9}$ ]] || return 1
  printf -v "$1" '%d' "$((10#$value))"
}

# The lock file's name in the settings directory, which a reinstall keeps and
# which no install.log lists, so that no uninstall walk removes it under a
# waiter.
lockFileName() {
  printf -v "$1" '%s' "install.lock"
}

# The name of the lock that an install holds from its start to its end,
# beside the settings directory's lock file.
lockInstallingFileName() {
  printf -v "$1" '%s' "installing.lock"
}

# LockInstallingOrExit <settings directory> <report function> <running
# function>: takes the lock that an install holds for its whole run, beside
# the installation lock, without waiting: an uninstall does not take it, so
# an install still waits for an uninstall (the installation lock), never for
# another install. It goes when the calling shell exits, its file with it,
# so that an install leaves the settings directory as it would without it. When
# another install holds it, calls the running function; when the timeout is
# no number or the file cannot be had, the report function with the reason;
# then ends the shell with 1 before anything else has been changed.
LockInstallingOrExit() {
  local file seconds problem=""
  lockInstallingFileName file
  file=${1%/}/$file
  if ! lockTimeout seconds; then
    "$2" "KORVEL_LOCK_TIMEOUT is not a whole number of seconds: '${KORVEL_LOCK_TIMEOUT}'"
    exit 1
  fi
  lockAcquire "$file" 0 problem "" KORVEL_INSTALLING_LOCK_FD
  case $? in
    0)
      # Only the file locked here: one made anew at the path since (a full
      # uninstall removed this one) is another install's.
      # shellcheck disable=SC2064 # the path and the descriptor as they are now
      trap "[[ ! /dev/fd/${KORVEL_INSTALLING_LOCK_FD} -ef $(printf '%q' "$file") ]] || rm -f -- $(printf '%q' "$file")" EXIT
      return 0
      ;;
    1) "$3" ;;
    *) "$2" "$problem" ;;
  esac
  exit 1
}

# LockInstallationOrExit <settings directory> <report function> <busy reason>
# [<waiting notice>]: waits for the installation lock (KORVEL_LOCK_TIMEOUT
# seconds at most, see lockTimeout) and holds it until the calling shell
# ends. When another holds it, the waiting notice, where given, says so on
# standard error first. When the timeout is no number, the wait runs out (the
# busy reason) or there can be no lock file (the reason lockAcquire names),
# it calls the report function with the reason, install's and uninstall's
# own way of naming a failure, and ends the shell with 1 before anything has
# been changed.
LockInstallationOrExit() {
  local file report=$2 busy=$3 seconds problem=""
  lockFileName file
  file=${1%/}/$file
  if ! lockTimeout seconds; then
    "$report" "KORVEL_LOCK_TIMEOUT is not a whole number of seconds: '${KORVEL_LOCK_TIMEOUT}'"
    exit 1
  fi
  lockAcquire "$file" "$seconds" problem "${4-}"
  case $? in
    0) return 0 ;;
    1) "$report" "$busy" ;;
    *) "$report" "$problem" ;;
  esac
  exit 1
}

# lockShown <variable> <path>: sets the variable to the path as the user is
# told it, the home as "~".
lockShown() {
  local lock_text=$2
  [[ -z ${HOME-} || $lock_text != "${HOME%/}"/* ]] || lock_text=\~/${lock_text#"${HOME%/}"/}
  printf -v "$1" '%s' "$lock_text"
}

# lockFileProblem <variable> <lock file>: 0 when the path holds nothing or
# a regular file of this user's; else sets the variable to what is there
# instead, and fails. Tested without opening it: a named pipe would block
# the open for good, and a link would have its target made wherever it
# points.
lockFileProblem() {
  local lock_file=$2 lock_shown lock_what=""
  lockShown lock_shown "$lock_file"
  if [[ -L $lock_file ]]; then
    lock_what="${lock_shown} is a symbolic link, not the lock file"
  elif [[ -d $lock_file ]]; then
    lock_what="${lock_shown} is a directory, not the lock file"
  elif [[ -p $lock_file ]]; then
    lock_what="${lock_shown} is a named pipe, not the lock file"
  elif [[ -e $lock_file && ! -f $lock_file ]]; then
    lock_what="${lock_shown} is not a regular file"
  elif [[ -e $lock_file && ! -O $lock_file ]]; then
    lock_what="${lock_shown} belongs to another user"
  else
    return 0
  fi
  printf -v "$1" '%s' "$lock_what"
  return 1
}

# LockRelease <settings directory>: the end of a full uninstall: removes the
# lock file while this shell still holds the lock, so that whoever waits for
# it then finds the file gone and takes a new one (see lockAcquire), and the
# directory with it when nothing else is left there: one rm, the files first,
# -d taking the directory only when empty. An install's own lock file goes
# too, which an install that was stopped for good (SIGKILL) left: one that
# holds it now waits for this uninstall, then goes on and takes it away.
LockRelease() {
  local file installing
  lockFileName file
  lockInstallingFileName installing
  rm -f -d -- "${1%/}/$file" "${1%/}/$installing" "$1" >/dev/null 2>&1
  return 0
}

# LockWouldMakeInto <variable> <settings directory>: sets the variable to
# what taking the lock would make: "directory" (the settings directory and
# the lock file), "file" (the lock file alone) or "nothing"; asked before
# the lock is taken, for LockUndo.
LockWouldMakeInto() {
  local file made=nothing
  lockFileName file
  if [[ ! -e $2 && ! -L $2 ]]; then
    made=directory
  elif [[ ! -e ${2%/}/$file && ! -L ${2%/}/$file ]]; then
    made="file"
  fi
  printf -v "$1" '%s' "$made"
}

# LockUndo <settings directory> <made>: for a run that stops under the lock
# before it changed anything: removes what taking the lock made (see
# LockWouldMakeInto), while the lock is still held, so that a waiter takes
# a new one (see lockAcquire).
LockUndo() {
  local file
  lockFileName file
  case $2 in
    directory) LockRelease "$1" ;;
    file) rm -f -- "${1%/}/$file" >/dev/null 2>&1 ;;
  esac
  return 0
}

# lockAcquire <lock file> <seconds> [<variable> [<waiting notice> [<fd
# variable>]]]: takes the exclusive lock on the file, waiting at most that
# many seconds for whoever holds it, and keeps it on a descriptor of the
# calling shell until that shell ends. Makes the file and its directory
# when they are missing.
# 0 when the lock is held; 1 when the wait ran out; 2 when the file cannot
# be had, the variable, where named, then set to the reason. When another
# holds the lock, the waiting notice, where given, goes to standard error
# once.
#
# Everything the shell starts inherits the descriptor and with it the lock;
# install passes it on to the earlier installation's uninstaller, which must
# not wait for its own parent. KORVEL_INSTALL_LOCK_FD (or the fd variable
# given), exported, names the descriptor: a caller that finds it open on the lock file already holds the
# lock. The variable alone proves nothing, the open descriptor does.
#
# A full uninstall removes the lock file while it holds the lock. Whoever was
# waiting then holds a lock on a file no longer there, while a newcomer could
# lock a new file of the same name; so a lock counts only once the file at the
# path is still the one locked, and otherwise is taken anew.
#
# Only a regular file of this user's is opened (lockFileProblem); one that is
# there is opened for reading, or else for writing: a lock needs either, so
# that a file the user made read-only (or write-only) still serves.
lockAcquire() {
  local file=$1 seconds=$2 fd deadline left reason="" shown notice=${4-}
  local fd_variable=${5:-KORVEL_INSTALL_LOCK_FD}
  local inherited=${!fd_variable-}
  if [[ $inherited =~ ^[0-9]+$ && /dev/fd/$inherited -ef $file ]] &&
    flock -n "$inherited" 2>/dev/null; then
    return 0
  fi
  deadline=$((SECONDS + seconds))
  while true; do
    lockShown shown "$file"
    # Made when missing; usually it is there, and no process is started.
    if [[ ! -d ${file%/*} ]] && ! mkdir -p -- "${file%/*}" 2>/dev/null; then
      lockShown shown "${file%/*}"
      reason="could not create ${shown}"
    elif ! lockFileProblem reason "$file"; then
      :
    # The caller names the failure; the shell's own message would be a second line.
    elif [[ -e $file ]]; then
      { exec {fd}<"$file"; } 2>/dev/null || { exec {fd}>>"$file"; } 2>/dev/null ||
        reason="could not open ${shown}: it is neither readable nor writable"
    else
      { exec {fd}>>"$file"; } 2>/dev/null || reason="could not create ${shown}"
    fi
    if [[ -n $reason ]]; then
      [[ -z ${3-} ]] || printf -v "$3" '%s' "$reason"
      return 2
    fi
    if [[ -n $notice ]] && ! flock -n "$fd" 2>/dev/null; then
      printf '%s\n' "$notice" >&2
      notice=""
    fi
    left=$((deadline - SECONDS))
    ((left > 0)) || left=0
    if ! flock -w "$left" "$fd"; then
      exec {fd}>&-
      return 1
    fi
    if [[ /dev/fd/$fd -ef $file ]]; then
      export "$fd_variable=$fd"
      return 0
    fi
    exec {fd}>&-
  done
}
