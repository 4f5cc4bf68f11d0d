# shellcheck shell=bash
# A GNOME session of a new user, run by the suites of this directory: a fresh
# home, a session bus, and GNOME Shell itself, headless on Mesa's software
# renderer, with its settings in dconf as on a GNOME desktop. The suites ask
# the shell what it holds through org.gnome.Shell.Eval (hence --unsafe-mode).
#
# It needs GNOME Shell, which the root file system bookworm-gnome-shell of the
# matrix has (tests/matrix/run bookworm-gnome-shell tests/gnome-shell/dash.bats),
# and runs as an ordinary user. The shell asks logind for a seat when
# /run/systemd/seats exists, so it runs where no systemd has booted.
#
#   setup_file()    { gnome_shell_start "$BATS_FILE_TMPDIR/session"; }
#   teardown_file() { gnome_shell_stop; }

# shellcheck source=tests/lib/session-bus.bash
source "${BASH_SOURCE[0]%/*}/../lib/session-bus.bash"

# How long the shell may take to come up on two shared cores with software
# rendering, and to answer one call.
GNOME_SHELL_START_TIMEOUT=120
GNOME_SHELL_CALL_TIMEOUT=20

# The session's processes are found again by this variable in their
# environment; its value is the session's directory, unique per session.
GNOME_SHELL_MARKER=KORVEL_SHELL_SESSION

_gnome_shell_error() { # <message>...
  printf 'gnome-shell session: %s\n' "$*" >&2
}

# gnome_shell_start <dir> [hook]: makes <dir>/home the home of a new user, starts
# the buses and GNOME Shell, waits until the shell has started up and exports
# the session's environment (HOME, XDG_RUNTIME_DIR, the buses, WAYLAND_DISPLAY,
# XDG_CURRENT_DESKTOP=GNOME) into the calling shell. The hook, a command, runs
# once the home is there and before the shell starts: what the user has
# before logging in.
gnome_shell_start() {
  local dir=$1 hook=${2:-}
  if ! command -v gnome-shell >/dev/null; then
    _gnome_shell_error "gnome-shell is not installed here (run this in the root bookworm-gnome-shell of tests/matrix)"
    return 1
  fi
  if [[ -e /run/systemd/seats ]]; then
    _gnome_shell_error "/run/systemd/seats exists: GNOME Shell would ask logind for a seat"
    return 1
  fi
  export GNOME_SHELL_MAJOR
  GNOME_SHELL_MAJOR=$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
  if [[ -z $GNOME_SHELL_MAJOR ]]; then
    _gnome_shell_error "gnome-shell --version names no version: $(gnome-shell --version 2>&1)"
    return 1
  fi
  mkdir -p -- "$dir/home" "$dir/run" "$dir/state" "$dir/services" || return 1
  chmod 0700 -- "$dir/run" || return 1
  dir=$(cd -- "$dir" && pwd) || return 1
  _gnome_shell_export "$dir"
  if [[ -n $hook ]] && ! "$hook"; then
    _gnome_shell_error "$hook failed"
    gnome_shell_stop
    return 1
  fi
  _gnome_shell_buses "$dir" || { gnome_shell_stop && return 1; }
  _gnome_shell_run "$dir" || { gnome_shell_stop && return 1; }
}

_gnome_shell_export() { # <dir>: the environment of a fresh GNOME login on Wayland
  local dir=$1
  # What an earlier session or the test runner may have set.
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS \
    GSETTINGS_BACKEND GSETTINGS_SCHEMA_DIR DISPLAY WAYLAND_DISPLAY \
    DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS KORVEL_STANDIN_ROOT
  export "$GNOME_SHELL_MARKER=$dir"
  export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome DESKTOP_SESSION=gnome XDG_SESSION_TYPE=wayland
}

# _gnome_shell_buses <dir>: a session bus whose only activatable services are
# dconf's, which stores the settings, and GNOME Shell's notification service
# (org.gnome.Shell.Notifications, run by gjs), which owns
# org.freedesktop.Notifications and hands each notification to the shell;
# the shell starts it once it is up. Whatever else the shell asks for is
# missing, as on a minimal desktop, and nothing is started behind the
# session's back. Besides, a system bus of the session's own, with no
# services: the shell needs one to start (it watches power, network and
# accounts there), and no system bus runs in the root.
_gnome_shell_buses() {
  local dir=$1 service
  for service in ca.desrt.dconf org.gnome.Shell.Notifications; do
    if ! cp -- "/usr/share/dbus-1/services/$service.service" "$dir/services/"; then
      _gnome_shell_error "no $service service file (dconf-service or gnome-shell is not installed)"
      return 1
    fi
  done
  if ! command -v gjs >/dev/null; then
    _gnome_shell_error "gjs is not installed: GNOME Shell's notification service would not start"
    return 1
  fi
  session_buses_start "$dir"
}

# _gnome_shell_run <dir>: starts GNOME Shell headless with one virtual monitor,
# Wayland only, and waits until it has started up; fails at once when it ends
# before that.
_gnome_shell_run() {
  local dir=$1 pid deadline=$((SECONDS + GNOME_SHELL_START_TIMEOUT))
  LIBGL_ALWAYS_SOFTWARE=1 gnome-shell --headless --virtual-monitor 1280x800 --unsafe-mode --wayland --no-x11 \
    </dev/null >"$dir/state/shell.log" 2>&1 3>&- &
  pid=$!
  printf '%s\n' "$pid" >"$dir/state/shell.pid"
  _gnome_shell_fork_watch "$pid" "$dir/state/fork-watch.log" </dev/null >/dev/null 2>&1 3>&- &
  printf '%s\n' "$!" >"$dir/state/fork-watch.pid"
  until _gnome_shell_started; do
    if ! session_proc_alive "$pid"; then
      _gnome_shell_error "GNOME Shell ended while starting up; its log:"
      _gnome_shell_log "$dir"
      return 1
    fi
    if ((SECONDS >= deadline)); then
      _gnome_shell_error "GNOME Shell did not finish starting up within ${GNOME_SHELL_START_TIMEOUT} s;" \
        "asked once more, it says: $(GNOME_SHELL_CALL_TIMEOUT=5 gnome_shell_eval 'Main.layoutManager._startingUp' 2>&1);" \
        "the owner of org.freedesktop.Notifications: $(session_bus_owner_pid org.freedesktop.Notifications)"
      _gnome_shell_error "its log:"
      _gnome_shell_log "$dir"
      return 1
    fi
    sleep 0.5
  done
  : >"$dir/state/started"
  # The shell's Wayland socket, for the clients the suites start (gtk-launch).
  export WAYLAND_DISPLAY=wayland-0
  if [[ ! -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]]; then
    _gnome_shell_error "GNOME Shell made no Wayland socket in $XDG_RUNTIME_DIR"
    return 1
  fi
}

# _gnome_shell_fork_watch <shell pid> <log>: ends a child of the shell that is
# still the shell a second after its fork. The shell starts programs (such as
# ibus-daemon, when it starts up) with a setup function in JavaScript that
# runs in the forked child before the exec; forked from a process with many
# threads, that child can block for good on a lock that another thread held
# at the fork, and the shell then waits for its exec without end, answering
# nothing. Ended, the child no longer holds the shell up, as when an exec
# fails. Each one ended is named in the log.
_gnome_shell_fork_watch() {
  local shell=$1 log=$2 exe child
  local -A seen=()
  exe=$(readlink "/proc/$shell/exe") || return 0
  while session_proc_alive "$shell"; do
    for child in $(pgrep -P "$shell"); do
      if [[ $(readlink "/proc/$child/exe" 2>/dev/null) != "$exe" ]]; then
        unset -v 'seen[$child]'
      elif [[ -n ${seen[$child]-} ]]; then
        printf 'ended pid %s, a fork of GNOME Shell that had not run its program after 1 s\n' "$child" >>"$log"
        kill -KILL "$child" 2>/dev/null
      else
        seen[$child]=1
      fi
    done
    sleep 1
  done
}

# _gnome_shell_started: the shell has started up, and its notification service,
# which it starts then, owns org.freedesktop.Notifications.
_gnome_shell_started() {
  [[ $(GNOME_SHELL_CALL_TIMEOUT=5 gnome_shell_eval 'Main.layoutManager._startingUp' 2>/dev/null) == false ]] &&
    [[ -n $(session_bus_owner_pid org.freedesktop.Notifications) ]]
}

_gnome_shell_log() { # <dir>: the end of the shell's log, without GJS's stack noise
  grep -v -e '^$' -e 'Gjs-CRITICAL' -e 'offending signal' -e '^== Stack trace' -- "$1/state/shell.log" |
    tail -n 40 >&2
}

# gnome_shell_eval <javascript>: runs the code in GNOME Shell and prints its value
# as JSON (nothing for undefined); fails with the shell's error otherwise.
#
# Once the shell has started, a call that gets no answer in time marks it as
# hung: every later call then fails at once with its log, instead of each
# poll of a wait taking the whole timeout again.
gnome_shell_eval() {
  local reply succeeded value state=${!GNOME_SHELL_MARKER}/state
  if [[ -e $state/hung ]]; then
    _gnome_shell_error "gnome_shell_eval: GNOME Shell stopped answering earlier; its log is in $state/shell.log"
    return 1
  fi
  if ! reply=$(gdbus call --session --timeout "$GNOME_SHELL_CALL_TIMEOUT" --dest org.gnome.Shell \
    --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" 2>"$state/eval.err"); then
    cat -- "$state/eval.err" >&2
    if [[ -e $state/started ]] && grep -q 'Timeout was reached' -- "$state/eval.err"; then
      : >"$state/hung"
      _gnome_shell_error "gnome_shell_eval: GNOME Shell gave no answer within ${GNOME_SHELL_CALL_TIMEOUT} s; its log:"
      _gnome_shell_log "${!GNOME_SHELL_MARKER}"
    fi
    return 1
  fi
  # gdbus prints (true, 'VALUE'), the value in GVariant's quoting: in single
  # quotes with \ before a quote or a backslash, or in double quotes when it
  # holds a single quote.
  if [[ ! $reply =~ ^\((true|false),\ [\'\"](.*)[\'\"]\)$ ]]; then
    _gnome_shell_error "gnome_shell_eval: unexpected reply: $reply"
    return 1
  fi
  succeeded=${BASH_REMATCH[1]}
  # shellcheck disable=SC2001 # a back-reference: each escaped character stands for itself
  value=$(sed -e 's/\\\(.\)/\1/g' <<<"${BASH_REMATCH[2]}")
  if [[ $succeeded != true ]]; then
    _gnome_shell_error "gnome_shell_eval: $1: $value"
    return 1
  fi
  printf '%s\n' "$value"
}

# gnome_shell_ui_eval <module> <javascript>: runs the code in GNOME Shell with `m`
# standing for one of the shell's own modules (appFavorites,
# messageTray...), and prints its value as gnome_shell_eval does. GNOME Shell 45
# and later are ES modules, which the code imports (the shell awaits the
# promise); before, they hang under imports.ui.
gnome_shell_ui_eval() {
  if ((GNOME_SHELL_MAJOR >= 45)); then
    gnome_shell_eval "import('resource:///org/gnome/shell/ui/$1.js').then(m => $2)"
  else
    gnome_shell_eval "(m => $2)(imports.ui.$1)"
  fi
}

# gnome_shell_user_active: moves the pointer by a pixel through a virtual input
# device of the shell's own, as a user at the machine does: GNOME Shell
# keeps a banner on the screen while the user is idle, and hides it (and a
# transient notification with it) only once the user is back.
gnome_shell_user_active() {
  gnome_shell_eval '(() => {
    const { Clutter, GLib } = imports.gi;
    if (!global._korvelPointer)
      global._korvelPointer = Clutter.get_default_backend().get_default_seat()
        .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    global._korvelPointer.notify_relative_motion(GLib.get_monotonic_time(), 1, 0);
    return true;
  })()' >/dev/null
}

# gnome_shell_banner: the title of the notification the shell shows as a banner
# now, as JSON (null when none shows).
gnome_shell_banner() {
  gnome_shell_eval 'Main.messageTray._notification ? Main.messageTray._notification.title : null'
}

# gnome_shell_banner_settled: a banner shows and has slid into its place.
gnome_shell_banner_settled() {
  [[ $(gnome_shell_eval 'Main.messageTray._notificationState') == 2 ]]
}

# gnome_shell_banner_area: where the banner shows on the screen, as "X Y WIDTH
# HEIGHT" in pixels.
gnome_shell_banner_area() {
  local area
  area=$(gnome_shell_eval '(() => {
    const banner = Main.messageTray._banner;
    const [x, y] = banner.get_transformed_position();
    const [width, height] = banner.get_transformed_size();
    return [x, y, width, height].map(Math.round).join(" ");
  })()') || return 1
  printf '%s\n' "${area//\"/}"
}

# gnome_shell_screenshot <file> [X Y WIDTH HEIGHT]: what the screen shows, or that
# part of it, as a PNG file, taken by the shell itself
# (org.gnome.Shell.Screenshot, open to any caller in unsafe mode).
gnome_shell_screenshot() {
  local file=$1 reply
  shift
  if (($# == 4)); then
    reply=$(gdbus call --session --timeout "$GNOME_SHELL_CALL_TIMEOUT" --dest org.gnome.Shell.Screenshot \
      --object-path /org/gnome/Shell/Screenshot --method org.gnome.Shell.Screenshot.ScreenshotArea \
      "$1" "$2" "$3" "$4" false "$file") || return 1
  else
    reply=$(gdbus call --session --timeout "$GNOME_SHELL_CALL_TIMEOUT" --dest org.gnome.Shell.Screenshot \
      --object-path /org/gnome/Shell/Screenshot --method org.gnome.Shell.Screenshot.Screenshot \
      false false "$file") || return 1
  fi
  [[ $reply == "(true, "* ]] || { _gnome_shell_error "gnome_shell_screenshot: the shell answered $reply" && return 1; }
}

# gnome_shell_images_differ <file> <file>: the two PNG files show different pixels
# (their bytes differ anyway: each names its time of creation).
gnome_shell_images_differ() {
  local paths
  paths=$(jq -cn --arg a "$1" --arg b "$2" '[$a, $b]') || return 1
  [[ $(gnome_shell_eval "(() => {
    const [a, b] = $paths.map(path => imports.gi.GdkPixbuf.Pixbuf.new_from_file(path).get_pixels());
    return a.length !== b.length || a.some((byte, i) => byte !== b[i]);
  })()") == true ]]
}

# gnome_shell_messages: the titles of the notifications in the shell's message
# list (those of every source), as a JSON list.
gnome_shell_messages() {
  gnome_shell_eval 'Main.messageTray.getSources().flatMap(source => source.notifications.map(n => n.title))'
}

# gnome_shell_stop: ends GNOME Shell, its notification service, dconf's service
# and the buses by their process ids (TERM, then KILL after 10 s), then
# whatever else still carries the session's marker, such as an application
# the shell started, except the calling shell and its parents. Harmless when
# no session runs.
gnome_shell_stop() {
  local dir=${!GNOME_SHELL_MARKER:-} dconf="" notifications=""
  [[ -n $dir ]] || return 0
  if [[ -f $dir/state/session-bus.pid ]]; then
    # Asked of the bus itself: the processes that own the services' names.
    dconf=$(session_bus_owner_pid ca.desrt.dconf)
    notifications=$(session_bus_owner_pid org.gnome.Shell.Notifications)
  fi
  session_proc_end_recorded "$dir/state/fork-watch.pid"
  session_proc_end_recorded "$dir/state/shell.pid"
  if [[ -s $dir/state/fork-watch.log ]]; then
    _gnome_shell_error "$(cat -- "$dir/state/fork-watch.log")"
  fi
  session_proc_end "$notifications"
  session_proc_end "$dconf"
  session_proc_end_recorded "$dir/state/session-bus.pid"
  session_proc_end_recorded "$dir/state/system-bus.pid"
  session_proc_end_leftovers "$GNOME_SHELL_MARKER" "$dir"
  unset "$GNOME_SHELL_MARKER" DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS WAYLAND_DISPLAY
  return 0
}
