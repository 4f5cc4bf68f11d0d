# shellcheck shell=bash
#
# Steps that run in the background, each under a name: started, waited for
# by name (its status), and ended together on an interrupt. install and
# uninstall keep no process ids of their own.
#
# Offers: JobStart, JobWait, JobWaitOrPause, JobPause, JobsEnd, and for install's interrupt:
#   JobsEndDescendants, JobInterruptible, JobInterruptibleWait.
# Globals: jobPids (the running jobs: name -> process id), made by the
#   first JobStart, and jobInterruptiblePid, by the first JobInterruptible:
#   reading the library defines no variable of its own.
# Needs: kill, pgrep, sleep.

# JobStart [-i] <name> <command> [arg...]: runs the command (a function or a
# program) in the background as the job of that name. Like everything bash
# starts in the background, a job ignores SIGINT: a step that must finish
# once begun goes on after a Ctrl-C. With -i it gets the default action back,
# and a Ctrl-C, which reaches the whole process group, ends it as it ends the
# script.
JobStart() {
  local interruptible=no name
  if [[ ${1-} == -i ]]; then
    interruptible=yes
    shift
  fi
  name=$1
  shift
  declare -p jobPids >/dev/null 2>&1 || declare -gA jobPids=()
  if [[ $interruptible == yes ]]; then
    {
      trap - INT
      "$@"
    } &
  else
    "$@" &
  fi
  jobPids[$name]=$!
}

# JobWait <name>: waits for the job and returns its status: 0 when it
# succeeded, or when no job of that name runs (never started, or waited for
# already).
JobWait() {
  local pid=${jobPids[$1]-}
  [[ -n $pid ]] || return 0
  unset 'jobPids[$1]'
  wait "$pid"
}

# JobWaitOrPause <name>: waits until the job ends or pauses: a program that
# sleeps in a timed wait (nanosleep or clock_nanosleep, the calls of sleep(3)
# on x86-64: 35 and 230), as its process's /proc entries tell, polled every
# 5 ms (JobPause: without a process per poll where bash allows it). 0
# when it ended with 0 (or no job of that name runs), 1 when it ended
# otherwise, 2 when it pauses: it stays the job of that name, for a JobWait
# or a JobsEnd. Where /proc does not tell the call, this is JobWait.
JobWaitOrPause() {
  local pid=${jobPids[$1]-} stat state call tick
  [[ -n $pid ]] || return 0
  exec {tick}<> <(:)
  while read -r stat 2>/dev/null <"/proc/$pid/stat"; do
    # After the name in brackets: the state.
    state=${stat##*) }
    state=${state%% *}
    [[ $state != [ZX] ]] || break
    if [[ $state == S ]] && read -r call _ 2>/dev/null <"/proc/$pid/syscall" &&
      [[ $call == 35 || $call == 230 ]]; then
      exec {tick}>&-
      return 2
    fi
    JobPause "$tick" 0.005
  done
  exec {tick}>&-
  JobWait "$1" || return 1
}

# JobPause <tick> <seconds>: pauses for the seconds (a fraction), without a
# process where bash allows it: as a read that times out on the tick, a pipe
# that never delivers (opened for reading and writing, `exec {tick}<> <(:)`).
# Bash before 5.2 times such a read with an alarm signal, and loses it when
# it comes while the end of a child (a job, any program run in the
# background) is being handled: the read goes on and waits for ever, as
# JobWaitOrPause's would on Debian 11 once a job ends in that instant. There
# sleep pauses instead, a process each time.
JobPause() {
  if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 502)); then
    read -r -t "$2" -u "$1" _ || :
  else
    sleep "$2" || :
  fi
}

# JobsEnd [signal]: sends the signal (default TERM) to every job still
# listed, then waits for all of them: nothing started here goes on after.
JobsEnd() {
  local signal=${1:-TERM} name
  local -a pids=()
  declare -p jobPids >/dev/null 2>&1 || return 0
  for name in "${!jobPids[@]}"; do
    pids+=("${jobPids[$name]}")
  done
  jobPids=()
  ((${#pids[@]} > 0)) || return 0
  kill -s "$signal" -- "${pids[@]}" 2>/dev/null
  for name in "${pids[@]}"; do
    wait "$name" 2>/dev/null
  done
  return 0
}

# JobInterruptible <command> [arg...]: runs the command and waits for it in a
# way a signal can interrupt: bash runs a trap only once a command in the
# foreground has ended, but stops waiting for one in the background at once.
JobInterruptible() {
  local status=0
  "$@" &
  jobInterruptiblePid=$!
  wait "$jobInterruptiblePid" || status=$?
  jobInterruptiblePid=""
  return "$status"
}

# JobInterruptibleWait: in a trap that cut JobInterruptible's wait short,
# once the command has been sent the signal, waits until it has ended, so
# that what it says on its way out (an earlier uninstaller's shell names
# the signal that ended the command it ran: "Hangup") comes before the
# trap's own line, which is the last.
# shellcheck disable=SC2317 # run by installInterrupted
JobInterruptibleWait() {
  [[ -z ${jobInterruptiblePid-} ]] || wait "$jobInterruptiblePid" 2>/dev/null
  jobInterruptiblePid=""
  return 0
}

# JobsEndDescendants <pid>: sends SIGTERM to every process below this script.
# Where it leads a process group of its own, as the payload header starts
# it, the group gets it in one signal, which also reaches what no listing
# can: a process forked while the tree was listed, and one whose parent has
# ended (an icon registration's last child), which stays in the group. This
# script ignores the signal by then. Otherwise every process below the
# given one gets it, all at once, the whole tree listed first: a parent
# that ends first would leave its children to init, where no listing finds
# them.
# shellcheck disable=SC2317 # run by installInterrupted
JobsEndDescendants() {
  local -a tree=()
  if jobLeadsProcessGroup; then
    kill -TERM -- "-$$" 2>/dev/null
    return 0
  fi
  jobProcessTree tree "$1"
  ((${#tree[@]} == 0)) || kill -TERM "${tree[@]}" 2>/dev/null
}

# jobLeadsProcessGroup: 0 when this script's process leads its process group.
# shellcheck disable=SC2317 # run by JobsEndDescendants
jobLeadsProcessGroup() {
  local stat
  local -a fields
  read -r stat <"/proc/$$/stat" 2>/dev/null || return 1
  # After the name in brackets: state, parent, process group.
  read -r -a fields <<<"${stat##*) }"
  [[ ${fields[2]-} == "$$" ]]
}

# jobProcessTree <array variable> <pid>: appends the process's children and
# theirs, each before its own, to the array.
# shellcheck disable=SC2317 # run by installInterrupted
jobProcessTree() {
  local -n process_tree=$1
  local child
  for child in $(pgrep -P "$2"); do
    process_tree+=("$child")
    jobProcessTree "$1" "$child"
  done
}
