# shellcheck shell=bash
#
# The running application: ending every copy of it that the user runs.
#
# Offers: EndRunningApplication.
# Needs: pgrep, kill, sleep.

# applicationEndCopies <user> <process name>: ends the user's processes of
# exactly that name. Every one is killed first, then one wait, bounded as a
# whole, lets them all vanish: every brenmoor: link starts a copy, and where
# orphans are collected late a wait per copy would add up to many seconds.
# The wait looks every 0.01 s for the first tenth of a second, by when a
# desktop session has usually collected them, then every 0.1 s up to 5 s in
# all. A zombie whose parent never collects it keeps its /proc entry for good
# and no longer holds the caller up then.
applicationEndCopies() {
  local quick_polls=10 polls=50 poll
  local -a pids
  mapfile -t pids < <(pgrep -x -u "$1" "$2")
  ((${#pids[@]} > 0)) || return 0
  kill -9 "${pids[@]}" >/dev/null 2>&1
  for ((poll = 0; poll < quick_polls; poll++)); do
    applicationProcessLeft "${pids[@]}" || return 0
    sleep 0.01
  done
  for ((poll = 1; poll < polls; poll++)); do
    applicationProcessLeft "${pids[@]}" || return 0
    sleep 0.1
  done
}

# EndRunningApplication <process name>: ends every running copy of the
# application that belongs to this user. pgrep takes the user's id as well
# as the name whoami prints, and the shell knows the id without a process.
EndRunningApplication() {
  applicationEndCopies "$EUID" "$1"
}

# applicationProcessLeft <pid>...: 0 while one of the processes still has its /proc
# entry.
applicationProcessLeft() {
  local pid
  for pid in "$@"; do
    [[ -e /proc/$pid ]] && return 0
  done
  return 1
}
