# shellcheck shell=bash
# The smallest session in which KDE Plasma's panel or Cinnamon's runs for real,
# for the pin suite: an X server of its own (Xvfb, Mesa's software
# renderer), a session bus that activates what the installed packages offer,
# and the desktop's window manager and shell (kwin_x11 and plasmashell, or
# cinnamon) in a fresh home, with the environment their logins set. The
# suite asks the shells themselves (plasma_script, cinnamon_eval) and takes
# screenshots (pin_screenshot).
#
# It needs the desktops of the matrix's root bookworm-desktops
# (tests/matrix/run bookworm-desktops tests/desktops/pin.bats), and runs as
# an ordinary user.

# How long a shell may take to come up with software rendering.
PIN_SESSION_TIMEOUT=180

# pin_session_start <plasma|cinnamon> <dir> [hook]: makes <dir>/home the home
# of a new user, runs the hook there (what the user has before logging in),
# starts the X server, the bus and the desktop, waits until its panel's
# window list answers and exports the session's environment into the calling
# shell.
pin_session_start() {
  local name=$1 dir=$2 hook=${3:-}
  mkdir -p -- "$dir/home" "$dir/run" "$dir/state" || return 1
  chmod 0700 -- "$dir/run" || return 1
  dir=$(cd -- "$dir" && pwd) || return 1
  _pin_session_export "$name" "$dir"
  if [[ -n $hook ]]; then
    "$hook" || return 1
  fi
  _pin_session_x "$dir" || return 1
  _pin_session_bus "$dir" || return 1
  "_pin_session_$name" "$dir" || return 1
  if ! _pin_session_wait "$PIN_SESSION_TIMEOUT" "_pin_session_${name}_up"; then
    printf 'pin-session: %s did not come up within %s s; its log:\n' "$name" "$PIN_SESSION_TIMEOUT" >&2
    tail -n 30 -- "$dir/state/$name.log" >&2
    return 1
  fi
}

_pin_session_wait() { # <seconds> <command>: runs the command every half second until it succeeds or the time is up
  local end=$((SECONDS + $1))
  until "$2"; do
    ((SECONDS < end)) || return 1
    sleep 0.5
  done
}

_pin_session_export() { # <name> <dir>: the environment of a fresh X11 login to that desktop
  local name=$1 dir=$2
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS \
    GSETTINGS_BACKEND GSETTINGS_SCHEMA_DIR DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS \
    KORVEL_DESKTOP_ROOT SESSION_MANAGER
  # The marker goes only to the session's own processes (and what its bus
  # starts), not to the calling shell, which pin_session_stop must spare.
  export PIN_SESSION_DIR=$dir HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_SESSION_TYPE=x11
  export LIBGL_ALWAYS_SOFTWARE=1
  case $name in
    plasma)
      export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE DESKTOP_SESSION=plasma \
        KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_MENU_PREFIX=plasma-
      ;;
    cinnamon)
      export XDG_CURRENT_DESKTOP=X-Cinnamon XDG_SESSION_DESKTOP=cinnamon DESKTOP_SESSION=cinnamon \
        XDG_MENU_PREFIX=cinnamon-
      ;;
  esac
}

_pin_session_x() { # <dir>: an Xvfb on the first free display from :60 on
  local dir=$1 number
  for ((number = 60; number < 100; number++)); do
    [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] || break
  done
  _pin_session_run Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -ac +extension GLX +extension RANDR \
    </dev/null >"$dir/state/xvfb.log" 2>&1 3>&- &
  export DISPLAY=:$number
  wait_for 200 xwininfo -root >/dev/null 2>&1
}

_pin_session_bus() { # <dir>: the session bus, with the services of the installed packages
  local dir=$1 address
  address=$(_pin_session_run dbus-daemon --session --fork --nopidfile --print-address=1 \
    --address="unix:path=$dir/run/bus" </dev/null 3>&-) || return 1
  export DBUS_SESSION_BUS_ADDRESS=${address%%$'\n'*}
}

_pin_session_run() { # <command> [arg...]: runs it with the session's marker
  env KORVEL_PIN_SESSION="$PIN_SESSION_DIR" "$@"
}

_pin_session_plasma() { # <dir>
  _pin_session_run kwin_x11 </dev/null >"$1/state/kwin.log" 2>&1 3>&- &
  _pin_session_run plasmashell </dev/null >"$1/state/plasma.log" 2>&1 3>&- &
}

_pin_session_cinnamon() { # <dir>
  _pin_session_run cinnamon --replace </dev/null >"$1/state/cinnamon.log" 2>&1 3>&- &
}

_pin_session_plasma_up() { # the panel's task manager answers
  local count
  count=$(plasma_script 'var n = 0; panels().forEach(function (p) { p.widgets().forEach(function (w) {
    if (w.type == "org.kde.plasma.taskmanager" || w.type == "org.kde.plasma.icontasks") { n++; } }); });
    print(n);' 2>/dev/null) && [[ $count =~ ^[0-9]+$ ]] && ((count > 0))
}

_pin_session_cinnamon_up() { # the panel's grouped window list runs
  local count
  count=$(cinnamon_eval 'imports.ui.appletManager.getRunningInstancesForUuid("grouped-window-list@cinnamon.org").length' \
    2>/dev/null) && ((count > 0))
}

# plasma_script <script>: runs the script in plasmashell and prints what it
# printed, without gdbus' quoting (the suite's scripts print JSON).
plasma_script() {
  local reply
  reply=$(gdbus call --session --timeout 20 --dest org.kde.plasmashell --object-path /PlasmaShell \
    --method org.kde.PlasmaShell.evaluateScript "$(_pin_gvariant_string "$1")") || return 1
  reply=${reply#(}
  _pin_gvariant_text "${reply%,)}"
}

# cinnamon_eval <expression>: Cinnamon's JSON of the expression's value;
# fails when Cinnamon threw.
cinnamon_eval() {
  local reply
  reply=$(gdbus call --session --timeout 20 --dest org.Cinnamon --object-path /org/Cinnamon \
    --method org.Cinnamon.Eval "$(_pin_gvariant_string "$1")") || return 1
  [[ $reply == "(true, "* ]] || { printf '%s\n' "$reply" >&2 && return 1; }
  reply=${reply#(true, }
  _pin_gvariant_text "${reply%)}"
}

_pin_gvariant_string() { # <text>: the text as GVariant's literal of a string
  local text=${1//\\/\\\\}
  printf "'%s'" "${text//\'/\\\'}"
}

_pin_gvariant_text() { # <literal>: the text of GVariant's literal of a string (Python reads the same escapes)
  /usr/bin/python3 -c 'import ast, sys; sys.stdout.write(ast.literal_eval(sys.argv[1]).rstrip("\n"))' "$1"
}

# pin_screenshot <name>: the screen as a PNG in the suite's output directory
# (BATS_FILE_TMPDIR/screenshots, or KORVEL_SCREENSHOT_DIR when set).
pin_screenshot() {
  local out=${KORVEL_SCREENSHOT_DIR:-$BATS_FILE_TMPDIR/screenshots}
  mkdir -p -- "$out" && scrot --overwrite "$out/$1.png" >/dev/null 2>&1 && echo "# screenshot: $out/$1.png" >&3
}

# pin_session_stop: ends every process of the session, the X server
# included, found by its marker in their environment.
pin_session_stop() {
  local dir=${PIN_SESSION_DIR:-} pid
  [[ -n $dir ]] || return 0
  # A process may start another while the first round ends it.
  for _ in 1 2 3; do
    for pid in $(grep -l -s -a -x -F -z -e "KORVEL_PIN_SESSION=$dir" /proc/[0-9]*/environ | cut -d/ -f3); do
      kill "$pid" 2>/dev/null || :
    done
    sleep 1
  done
  unset PIN_SESSION_DIR
}
