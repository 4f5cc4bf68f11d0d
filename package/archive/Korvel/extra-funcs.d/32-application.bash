# shellcheck shell=bash
#
# The running application: ending every copy of it that the user runs, and
# starting the installed one, detached, and telling whether it started.
#
# Offers: ApplicationPidsInto, EndRunningApplication, ApplicationStart,
#   ApplicationStartFailure.
# Globals: LAUNCH_ARGS (the application's arguments), KORVEL_INSTALL_LOCK_FD
#   and KORVEL_INSTALLING_LOCK_FD (locks, not passed on to the application).
# Needs: common (HomePath), jobs (JobPause); kill, sleep, setsid, nohup;
#   /proc, else pgrep.

# ApplicationPidsInto <array variable> <process name>: sets the array to the
# ids of this user's processes of exactly that name, as `pgrep -x -u $EUID`
# lists them: the name the kernel keeps for a process (/proc/PID/comm),
# compared whole as a string, and the effective user from /proc/PID/status,
# which holds it also for a process that made itself undumpable (its /proc
# entry is root's then). The shell reads /proc itself: starting pgrep takes
# longer than the whole scan. Without /proc, pgrep asks.
ApplicationPidsInto() {
  local -n app_pids=$1
  local app_proc app_name app_key app_uid
  app_pids=()
  if [[ ! -r /proc/self/comm ]]; then
    mapfile -t app_pids < <(pgrep -x -u "$EUID" -- "$2" 2>/dev/null)
    return 0
  fi
  for app_proc in /proc/[0-9]*; do
    app_name=""
    # The whole file: a name may hold a line feed.
    { IFS= read -r -d '' app_name <"$app_proc/comm"; } 2>/dev/null || :
    [[ ${app_name%$'\n'} == "$2" ]] || continue
    app_uid=""
    while IFS=$' \t' read -r app_key _ app_uid _; do
      [[ $app_key != Uid: ]] || break
      app_uid=""
    done 2>/dev/null <"$app_proc/status" || :
    if [[ $app_uid == "$EUID" ]]; then
      app_pids+=("${app_proc#/proc/}")
    fi
  done
  return 0
}

# applicationEndCopies <process name>: ends this user's processes of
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
  ApplicationPidsInto pids "$1"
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
# application that belongs to this user.
EndRunningApplication() {
  applicationEndCopies "$1"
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

# ApplicationStart: starts the application in the working directory with the
# launch arguments, in a session of its own, so that no signal meant for the
# installer (a Ctrl-C, the header passing one on, a closed terminal) reaches
# it; output discarded; without the installation lock, which it would
# otherwise hold for as long as it runs. 0 once it runs (see
# applicationStarted); 1 when it could not be started. Neither lock goes
# with it: held as long as it runs, they would keep every later install
# waiting, or answered as one already running.
ApplicationStart() {
  local pid
  # Ignored already when the application is forked, not only once nohup runs:
  # hangups stay ignored in the program it runs.
  trap '' HUP
  (
    [[ ! ${KORVEL_INSTALL_LOCK_FD-} =~ ^[0-9]+$ ]] || exec {KORVEL_INSTALL_LOCK_FD}>&-
    [[ ! ${KORVEL_INSTALLING_LOCK_FD-} =~ ^[0-9]+$ ]] || exec {KORVEL_INSTALLING_LOCK_FD}>&-
    exec setsid nohup "${PWD}/${APP_NAME_SHORT}" "${LAUNCH_ARGS[@]}" >/dev/null 2>&1
  ) &
  pid=$!
  # Forked with the default actions, so the application gets them too. From
  # here on an interrupt can undo nothing: the install finishes.
  trap '' INT TERM
  applicationStarted "$pid"
}

# applicationStarted <pid>: waits until the process forked for the
# application runs the program (its name, which exec gives it, is no longer
# that of this shell, setsid or nohup), then until it is past its dynamic
# loader: a loader never sleeps, so the program seen asleep with no child
# process of its own has its libraries (a child may be a wrapper's program,
# still loading). One that never shows so is given a tenth of a second,
# within which a loader that misses a library gives up. 1 when it ended
# meanwhile with 126 or 127, the statuses with which setsid, nohup and the
# loader say that a program could not be run; 0 otherwise: a program that
# started and ended by itself did start.
applicationStarted() {
  local pid=$1 poll name state children status=0 ran=-1 tick own=""
  # Without /proc (hidden, or another kernel) nothing shows the step from
  # nohup to the program: the tenth of a second starts at once.
  applicationStateInto own state "$$" || ran=0
  # At most 2500 polls for the start, 0.002 s apart: 5 s, a little more
  # where each pause is a process. The pauses take none where bash allows it
  # (JobPause), and /proc is read by the shell itself.
  exec {tick}<> <(:)
  for ((poll = 0; poll < 2500; poll++)); do
    kill -0 "$pid" 2>/dev/null || break
    if applicationStateInto name state "$pid"; then
      [[ $state != Z ]] || break
      ((ran >= 0)) || [[ $name == "$own" || $name == setsid || $name == nohup ]] || ran=0
      if ((ran >= 0)) && [[ $state == S && -r /proc/$pid/task/$pid/children ]]; then
        children=""
        read -r children <"/proc/$pid/task/$pid/children" || :
        [[ -n $children ]] || break
      fi
    fi
    ((ran < 0 || ++ran <= 50)) || break
    JobPause "$tick" 0.002
  done
  exec {tick}>&-
  kill -0 "$pid" 2>/dev/null && [[ ${state-} != Z ]] && return 0
  wait "$pid" || status=$?
  ((status != 126 && status != 127))
}

# applicationStateInto <name variable> <state variable> <pid>: sets the
# variables to the process's name and its state letter (R, S, D, Z, ...)
# from /proc/PID/stat, where the name, in parentheses, may hold blanks and
# parentheses itself. 1 when the process cannot be read.
applicationStateInto() {
  local proc_stat proc_name
  { read -r proc_stat <"/proc/$3/stat"; } 2>/dev/null || return 1
  [[ $proc_stat == *") "* ]] || return 1
  proc_name=${proc_stat#*(}
  printf -v "$1" '%s' "${proc_name%) *}"
  proc_stat=${proc_stat##*) }
  printf -v "$2" '%s' "${proc_stat%% *}"
}

# ApplicationStartFailure: prints why the application in the working
# directory could not be run, as far as the shell can tell.
ApplicationStartFailure() {
  local app="${PWD}/${APP_NAME_SHORT}"
  if [[ ! -e $app ]]; then
    printf '%s is missing\n' "$(HomePath "$app")"
  elif [[ ! -x $app ]]; then
    printf '%s may not be run (no permission to execute it, or its file system is mounted noexec)\n' \
      "$(HomePath "$app")"
  else
    printf '%s could not be run (its program loader or a library it needs is missing)\n' "$(HomePath "$app")"
  fi
}
