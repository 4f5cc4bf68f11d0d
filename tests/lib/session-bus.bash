# shellcheck shell=bash
# What the sessions of real desktops share (tests/gnome-shell/session.bash,
# tests/real-desktops/session.bash): D-Bus daemons of their own, and ending the
# session's processes by their ids. Every function is session_bus_* or
# session_proc_*; each session keeps its pid files in a state directory of
# its own and finds its processes again by a marker variable in their
# environment.

# session_bus_start <state dir> <type> <elements>: starts a dbus-daemon of that
# type (session or system) with those elements in its configuration (its
# <listen> and <servicedir> lines), open to every call and to eavesdropping
# (the suites watch what the desktop's services send); records its pid in
# <state dir>/<type>-bus.pid and prints its address.
session_bus_start() {
  local state=$1 type=$2 elements=$3 out
  local -a lines
  cat >"$state/$type-bus.conf" <<CONF || return 1
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$type</type>
  <keep_umask/>
  $elements
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # --fork returns once the bus listens; fd 3 is closed so that bats does not
  # wait for the daemon.
  if ! out=$(dbus-daemon --config-file="$state/$type-bus.conf" --fork --print-address=1 --print-pid=1 \
    </dev/null 2>>"$state/$type-bus.log" 3>&-); then
    printf 'session: the %s bus did not start (see %s)\n' "$type" "$state/$type-bus.log" >&2
    return 1
  fi
  mapfile -t lines <<<"$out"
  if ((${#lines[@]} < 2)) || [[ ${lines[0]} != unix:* ]]; then
    printf 'session: the %s bus printed no address: %s\n' "$type" "$out" >&2
    return 1
  fi
  printf '%s\n' "${lines[1]}" >"$state/$type-bus.pid"
  printf '%s\n' "${lines[0]}"
}

# session_buses_start <dir>: the two buses of a session in <dir>: a system
# bus of its own without services (desktop shells watch power, network and
# accounts there, and no system bus runs in the roots), listening in
# <dir>/run, and a session bus in <dir>/run/bus that activates what
# <dir>/services holds; both exported (DBUS_SYSTEM_BUS_ADDRESS,
# DBUS_SESSION_BUS_ADDRESS), their pid files in <dir>/state.
session_buses_start() {
  local dir=$1 address
  address=$(session_bus_start "$dir/state" system "<listen>unix:path=$dir/run/system_bus_socket</listen>") ||
    return 1
  export DBUS_SYSTEM_BUS_ADDRESS=$address
  address=$(session_bus_start "$dir/state" session \
    "<listen>unix:path=$dir/run/bus</listen><servicedir>$dir/services</servicedir>") || return 1
  export DBUS_SESSION_BUS_ADDRESS=$address
}

# session_bus_owner_pid <name>: prints the pid of the process that owns the
# name on the session bus, as the bus itself knows it; nothing when none does.
session_bus_owner_pid() {
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$1" 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
  return 0
}

# session_proc_end <pid>: sends TERM, and KILL when the process has not ended
# within 10 s; waits at most 5 s more. Passes over an empty or ended pid.
session_proc_end() {
  local pid=$1
  if [[ ! $pid =~ ^[0-9]+$ ]] || ! session_proc_alive "$pid"; then
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || return 0
  wait_for 100 session_proc_gone "$pid" && return 0
  kill -KILL "$pid" 2>/dev/null || return 0
  wait_for 50 session_proc_gone "$pid" || printf 'session: process %s did not end\n' "$pid" >&2
}

# session_proc_end_recorded <pid file>: session_proc_end of the pid the file
# holds, then removes the file. Harmless when there is none.
session_proc_end_recorded() {
  [[ -f $1 ]] || return 0
  session_proc_end "$(cat -- "$1" 2>/dev/null)"
  rm -f -- "$1"
}

session_proc_alive() { # <pid>: succeeds while the process exists and is no zombie
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [[ ${stat##*) } != Z* ]]
}

session_proc_gone() { # <pid>
  ! session_proc_alive "$1"
}

# session_proc_leftovers <marker> <value>: the pids whose environment carries
# <marker>=<value>, less the calling shell and its parents (the suite itself
# runs with the session's environment).
session_proc_leftovers() {
  local marker=$1 value=$2 file pid ancestors=" " key parent
  pid=$BASHPID
  while [[ $pid =~ ^[0-9]+$ ]] && ((pid > 1)); do
    ancestors+="$pid "
    parent=""
    while read -r key parent; do
      [[ $key == PPid: ]] && break
      parent=""
    done 2>/dev/null <"/proc/$pid/status"
    pid=$parent
  done
  grep -lzxF -e "$marker=$value" /proc/[0-9]*/environ 2>/dev/null |
    while IFS= read -r file; do
      file=${file#/proc/}
      pid=${file%/environ}
      [[ $ancestors == *" $pid "* ]] || printf '%s\n' "$pid"
    done
  return 0
}

# session_proc_end_leftovers <marker> <value>: ends every process that
# session_proc_leftovers names, such as an application the desktop started.
session_proc_end_leftovers() {
  local pid
  for pid in $(session_proc_leftovers "$1" "$2"); do
    session_proc_end "$pid"
  done
}
