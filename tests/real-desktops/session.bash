# shellcheck shell=bash
# A desktop session of a new user, run by the suites of this directory: one
# of KDE Plasma, Cinnamon, Xfce or MATE, started for real on an X server of
# its own (Xvfb) with Mesa's software renderer, as a login would start it:
# its window manager, its panel (with the menu) and its notification server,
# on a session bus of the session's own, in a fresh home. The suites watch
# what the notification server does (real_desktop_notifications_watch), see the
# popups on the screen (real_desktop_popups), take screenshots
# (real_desktop_screenshot) and ask the shells themselves (plasma_eval,
# cinnamon_eval).
#
# It needs the desktops, which the root file systems bookworm-desktops and
# trixie-desktops of the matrix have (tests/matrix/run trixie-desktops
# tests/real-desktops/SUITE.bats), and runs as an ordinary user. With
# KORVEL_SESSION_TYPE=wayland, KDE Plasma runs on Wayland instead (Plasma 6):
# KWin's compositor on a virtual output, with Xwayland for X clients.
#
#   setup_file()    { real_desktop_start plasma "$BATS_FILE_TMPDIR/desktop"; }
#   teardown_file() { real_desktop_stop; }
#
# What each desktop's login starts, of which the session starts what the user
# sees (the rest, settings daemons, file managers, applets' helpers, is left
# out or started by the bus when a part asks for it):
#   plasma    startplasma-x11: kwin_x11, plasmashell (panel, Kickoff, and the
#             notification server, in the panel's system tray); or
#             startplasma-wayland: kwin_wayland, then plasmashell on it
#   cinnamon  cinnamon-session: cinnamon (window manager, panel, menu and
#             notification server in one)
#   xfce      xfce4-session: xfwm4, xfce4-panel (Whisker or the applications
#             menu, through garcon), xfce4-notifyd
#   mate      mate-session: marco, mate-panel (its menu through mate-menus),
#             mate-notification-daemon

# shellcheck source=tests/lib/session-bus.bash
source "${BASH_SOURCE[0]%/*}/../lib/session-bus.bash"

# How long a desktop may take to come up on two shared cores with software
# rendering, and to answer one call.
REAL_DESKTOP_START_TIMEOUT=120
REAL_DESKTOP_CALL_TIMEOUT=20
REAL_DESKTOP_SCREEN=1280x800x24

# The session's processes are found again by this variable in their
# environment; its value is the session's directory, unique per session.
REAL_DESKTOP_MARKER=KORVEL_DESKTOP_SESSION

REAL_DESKTOPS=(plasma cinnamon xfce mate)

_real_desktop_error() { # <message>...
  printf 'real desktop: %s\n' "$*" >&2
}

# real_desktop_start <name> <dir> [hook]: makes <dir>/home the home of a new user,
# starts the X server, the buses and the desktop <name> (one of REAL_DESKTOPS),
# waits until its panel and its notification server are up and exports the
# session's environment (HOME, XDG_RUNTIME_DIR, DISPLAY, the buses,
# XDG_CURRENT_DESKTOP as that desktop's login sets it) into the calling
# shell. The hook, a command, runs once the home is there and before the
# desktop starts: what the user has before logging in. The desktop's name is
# in REAL_DESKTOP_NAME, the session's directory in REAL_DESKTOP_DIR, its type (x11 or
# wayland, from KORVEL_SESSION_TYPE) in REAL_DESKTOP_SESSION_TYPE.
real_desktop_start() {
  local name=$1 dir=$2 hook=${3:-}
  if [[ " ${REAL_DESKTOPS[*]} " != *" $name "* ]]; then
    _real_desktop_error "no such desktop: $name (known: ${REAL_DESKTOPS[*]})"
    return 1
  fi
  export REAL_DESKTOP_SESSION_TYPE=${KORVEL_SESSION_TYPE:-x11}
  if [[ $REAL_DESKTOP_SESSION_TYPE == wayland && $name != plasma ]] ||
    [[ $REAL_DESKTOP_SESSION_TYPE != wayland && $REAL_DESKTOP_SESSION_TYPE != x11 ]]; then
    _real_desktop_error "no $REAL_DESKTOP_SESSION_TYPE session of $name here (Wayland: plasma only)"
    return 1
  fi
  _real_desktop_installed "$name" || return 1
  mkdir -p -- "$dir/home" "$dir/run" "$dir/state" "$dir/services" || return 1
  chmod 0700 -- "$dir/run" || return 1
  dir=$(cd -- "$dir" && pwd) || return 1
  _real_desktop_export "$name" "$dir"
  if [[ -n $hook ]] && ! "$hook"; then
    _real_desktop_error "$hook failed"
    real_desktop_stop
    return 1
  fi
  if [[ $REAL_DESKTOP_SESSION_TYPE == x11 ]]; then
    _real_desktop_x_server "$dir" || { real_desktop_stop && return 1; }
  fi
  _real_desktop_buses "$name" "$dir" || { real_desktop_stop && return 1; }
  "_real_desktop_start_$name" "$dir" || { real_desktop_stop && return 1; }
  _real_desktop_wait_up "$name" "$dir" || { real_desktop_stop && return 1; }
  : >"$dir/state/started"
}

# _real_desktop_installed <name>: the desktop's programs are there.
_real_desktop_installed() {
  local program
  for program in dbus-daemon dbus-monitor $(_real_desktop_programs "$1"); do
    if ! command -v "$program" >/dev/null && [[ ! -x $program ]]; then
      _real_desktop_error "$program is not installed here (run this in the root trixie-desktops of tests/matrix)"
      return 1
    fi
  done
}

_real_desktop_programs() { # <name>: the programs the session starts for the desktop
  [[ $REAL_DESKTOP_SESSION_TYPE == wayland ]] || echo Xvfb xprop xwininfo scrot
  case $1:$REAL_DESKTOP_SESSION_TYPE in
    plasma:x11) echo kwin_x11 plasmashell ;;
    plasma:wayland) echo kwin_wayland Xwayland plasmashell ;;
    cinnamon:*) echo cinnamon ;;
    xfce:*) echo xfwm4 xfce4-panel "$(_real_desktop_xfce_notifyd)" ;;
    mate:*) echo marco mate-panel "$(_real_desktop_mate_notifyd)" ;;
  esac
}

# plasma_major: the major version of the KDE Plasma installed here
# (5 or 6), by its frameworks' tools.
plasma_major() {
  if command -v kbuildsycoca6 >/dev/null || [[ -x /usr/lib/x86_64-linux-gnu/libexec/kf6/kbuildsycoca6 ]]; then
    echo 6
  else
    echo 5
  fi
}

_real_desktop_xfce_notifyd() {
  local path
  for path in /usr/lib/*/xfce4/notifyd/xfce4-notifyd /usr/lib/xfce4/notifyd/xfce4-notifyd; do
    [[ -x $path ]] && break
  done
  printf '%s\n' "$path"
}

_real_desktop_mate_notifyd() {
  local path
  for path in /usr/lib/mate-notification-daemon/mate-notification-daemon \
    /usr/libexec/mate-notification-daemon/mate-notification-daemon; do
    [[ -x $path ]] && break
  done
  printf '%s\n' "$path"
}

# _real_desktop_export <name> <dir>: the environment of a fresh login to that
# desktop on X11, as its session sets it; the X display and the buses follow
# once they run.
_real_desktop_export() {
  local name=$1 dir=$2
  # What an earlier session or the test runner may have set.
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS \
    XDG_MENU_PREFIX GSETTINGS_BACKEND GSETTINGS_SCHEMA_DIR DISPLAY WAYLAND_DISPLAY \
    DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS KORVEL_STANDIN_ROOT \
    KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID \
    CINNAMON_VERSION SESSION_MANAGER
  export "$REAL_DESKTOP_MARKER=$dir" REAL_DESKTOP_NAME=$name REAL_DESKTOP_DIR=$dir
  export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_SESSION_TYPE=$REAL_DESKTOP_SESSION_TYPE
  # Mesa's software renderer: no GPU here.
  export LIBGL_ALWAYS_SOFTWARE=1
  # What the display manager sets from the session's file in
  # /usr/share/xsessions (its DesktopNames, or the session's own DesktopName,
  # and the file's name); startplasma adds KDE's own two, and from Plasma 6
  # on XDG_MENU_PREFIX, as its menu is plasma-applications.menu. The other
  # three set none: each menu names its own file (cinnamon-applications.menu,
  # xfce-applications.menu, ...).
  case $name in
    plasma)
      KDE_SESSION_VERSION=$(plasma_major)
      export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=plasma DESKTOP_SESSION=plasma \
        KDE_FULL_SESSION=true KDE_SESSION_VERSION
      [[ $KDE_SESSION_VERSION == 5 ]] || export XDG_MENU_PREFIX=plasma-
      [[ $REAL_DESKTOP_SESSION_TYPE == x11 ]] || export DESKTOP_SESSION=plasmawayland XDG_SESSION_DESKTOP=KDE
      ;;
    cinnamon) export XDG_CURRENT_DESKTOP=X-Cinnamon XDG_SESSION_DESKTOP=cinnamon DESKTOP_SESSION=cinnamon ;;
    xfce) export XDG_CURRENT_DESKTOP=XFCE XDG_SESSION_DESKTOP=xfce DESKTOP_SESSION=xfce ;;
    mate) export XDG_CURRENT_DESKTOP=MATE XDG_SESSION_DESKTOP=mate DESKTOP_SESSION=mate ;;
  esac
}

# _real_desktop_x_server <dir>: an Xvfb on a display of its own
# (_real_desktop_free_display), listening only on its socket in /tmp/.X11-unix:
# not on TCP, and not on the abstract socket that Linux shares across mount
# namespaces, so that the sessions of matrix runs side by side do not meet.
# No access control: only this user runs here. Waits until it accepts
# clients and exports DISPLAY.
_real_desktop_x_server() {
  local dir=$1 pid number
  number=$(_real_desktop_free_display) || return 1
  Xvfb ":$number" -screen 0 "$REAL_DESKTOP_SCREEN" -nolisten tcp -nolisten local -ac \
    +extension GLX +extension RANDR </dev/null >"$dir/state/xvfb.log" 2>&1 3>&- &
  pid=$!
  printf '%s\n' "$pid" >"$dir/state/xvfb.pid"
  export DISPLAY=:$number
  if ! wait_for 300 _real_desktop_x_answers "$pid"; then
    _real_desktop_error "Xvfb did not come up within 30 s; its log:"
    tail -n 20 -- "$dir/state/xvfb.log" >&2
    return 1
  fi
}

# _real_desktop_free_display: prints the first X display number that nothing in
# this /tmp holds and that no X server anywhere on the machine listens on as
# an abstract socket: an X client tries that socket first, and would meet
# another run's Xwayland or a host's X server there instead of the
# session's own.
_real_desktop_free_display() {
  local number
  for ((number = 0; number < 200; number++)); do
    [[ ! -e /tmp/.X11-unix/X$number && ! -e /tmp/.X$number-lock ]] || continue
    grep -q -e " @/tmp/.X11-unix/X$number\$" /proc/net/unix 2>/dev/null && continue
    printf '%s\n' "$number"
    return 0
  done
  _real_desktop_error "no free X display number"
  return 1
}

_real_desktop_x_answers() { # <pid>: the X server runs and answers
  session_proc_alive "$1" && xwininfo -root >/dev/null 2>&1
}

# _real_desktop_buses <name> <dir>: a system bus of the session's own without
# services (the desktops watch power, network and accounts there, and no
# system bus runs in the root), and a session bus that activates what the
# installed packages offer, as a login's does, except the notification
# servers of the other desktops: each desktop starts its own, and the first
# Notify must not bring up another's.
_real_desktop_buses() {
  local name=$1 dir=$2 file
  for file in /usr/share/dbus-1/services/*.service; do
    if grep -qx 'Name=org.freedesktop.Notifications' -- "$file" && ! _real_desktop_own_service "$name" "$file"; then
      continue
    fi
    cp -- "$file" "$dir/services/" || return 1
  done
  session_buses_start "$dir"
}

# _real_desktop_own_service <name> <service file>: the file starts that desktop's
# own notification server.
_real_desktop_own_service() {
  local exec
  exec=$(sed -n 's/^Exec=//p' -- "$2")
  case $1 in
    plasma) [[ $exec == *plasma_waitforname* || $exec == *plasmashell* ]] ;;
    cinnamon) [[ $exec == *cinnamon* ]] ;;
    xfce) [[ $exec == *xfce4-notifyd* ]] ;;
    mate) [[ $exec == *mate-notification-daemon* ]] ;;
  esac
}

# _real_desktop_spawn <dir> <label> <command>...: starts a part of the session in
# the background, its output in <dir>/state/<label>.log and its pid in
# <dir>/state/<label>.pid.
_real_desktop_spawn() {
  local dir=$1 label=$2
  shift 2
  "$@" </dev/null >"$dir/state/$label.log" 2>&1 3>&- &
  printf '%s\n' "$!" >>"$dir/state/parts"
  printf '%s\n' "$!" >"$dir/state/$label.pid"
}

_real_desktop_start_plasma() { # <dir>
  local dir=$1 sycoca=kbuildsycoca$KDE_SESSION_VERSION
  # What startplasma does first: the menu database that Kickoff and KIO read.
  "$sycoca" >"$dir/state/$sycoca.log" 2>&1 </dev/null 3>&-
  if [[ $REAL_DESKTOP_SESSION_TYPE == wayland ]]; then
    _real_desktop_start_kwin_wayland "$dir" || return 1
  else
    _real_desktop_spawn "$dir" kwin kwin_x11 --replace
    wait_for 200 _real_desktop_wm_running || _real_desktop_error "kwin_x11 took no hold of the screen within 20 s"
  fi
  _real_desktop_spawn "$dir" plasmashell plasmashell --no-respawn
}

# _real_desktop_start_kwin_wayland <dir>: KWin as the Wayland compositor on a
# virtual output of the screen's size, with Xwayland, as
# startplasma-wayland starts it; waits for its socket and exports
# WAYLAND_DISPLAY, DISPLAY (Xwayland's) and Qt's platform, then gives the
# bus's activation environment the same, as startplasma-wayland does, so that
# what the bus starts finds the session. KWin would listen for Xwayland on
# the abstract socket too, which the X servers of other runs' sessions share:
# it gets a socket in /tmp/.X11-unix alone, made here, as
# kwin_wayland_wrapper hands it one.
_real_desktop_start_kwin_wayland() {
  local dir=$1 size=${REAL_DESKTOP_SCREEN%x*} number
  # KWin does not make the sockets' directory, and without it Xwayland never
  # comes up.
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix 2>/dev/null || :
  number=$(_real_desktop_free_display) || return 1
  export WAYLAND_DISPLAY=wayland-korvel QT_QPA_PLATFORM=wayland DISPLAY=:$number
  printf '%s\n' "/tmp/.X11-unix/X$number" >"$dir/state/xwayland.socket"
  # What KWin's scripts print goes to its log (real_desktop_popups reads it).
  QT_LOGGING_RULES=kwin_scripting=true _real_desktop_spawn "$dir" kwin /usr/bin/python3 -c "$_REAL_DESKTOP_WITH_SOCKET" \
    "/tmp/.X11-unix/X$number" kwin_wayland --virtual --xwayland --socket "$WAYLAND_DISPLAY" \
    --xwayland-fd @FD@ --xwayland-display "$DISPLAY" --width "${size%x*}" --height "${size#*x}"
  if ! wait_for 300 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"; then
    _real_desktop_error "kwin_wayland did not come up within 30 s; its log:"
    tail -n 20 -- "$dir/state/kwin.log" >&2
    return 1
  fi
  dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE \
    XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION \
    XDG_MENU_PREFIX "$REAL_DESKTOP_MARKER" >"$dir/state/activation.log" 2>&1 </dev/null 3>&-
}

# Python that listens on the Unix socket of its first argument and then runs
# the rest as a command, the socket's descriptor in place of every @FD@.
# shellcheck disable=SC2016 # Python, not shell
_REAL_DESKTOP_WITH_SOCKET='
import os, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(64)
os.set_inheritable(listener.fileno(), True)
command = [word.replace("@FD@", str(listener.fileno())) for word in sys.argv[2:]]
os.execvp(command[0], command)
'

_real_desktop_start_cinnamon() { # <dir>
  _real_desktop_spawn "$1" cinnamon cinnamon --replace
}

_real_desktop_start_xfce() { # <dir>
  local dir=$1
  _real_desktop_spawn "$dir" xfwm4 xfwm4 --replace
  wait_for 200 _real_desktop_wm_running || _real_desktop_error "xfwm4 took no hold of the screen within 20 s"
  _real_desktop_spawn "$dir" panel xfce4-panel
  _real_desktop_spawn "$dir" notifyd "$(_real_desktop_xfce_notifyd)"
}

_real_desktop_start_mate() { # <dir>
  local dir=$1
  _real_desktop_spawn "$dir" marco marco --replace
  wait_for 200 _real_desktop_wm_running || _real_desktop_error "marco took no hold of the screen within 20 s"
  _real_desktop_spawn "$dir" panel mate-panel
  _real_desktop_spawn "$dir" notifyd "$(_real_desktop_mate_notifyd)"
}

# _real_desktop_wm_running: a window manager has announced itself on the screen.
_real_desktop_wm_running() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# _real_desktop_wait_up <name> <dir>: waits until the desktop's panel and its
# notification server own their names on the bus (and Plasma has its panel);
# fails at once when a part ends before that.
_real_desktop_wait_up() {
  local name=$1 dir=$2 deadline=$((SECONDS + REAL_DESKTOP_START_TIMEOUT)) pid
  until _real_desktop_up "$name"; do
    while read -r pid; do
      if ! session_proc_alive "$pid"; then
        _real_desktop_error "a part of $name (pid $pid) ended while starting up; the logs:"
        _real_desktop_logs "$dir"
        return 1
      fi
    done <"$dir/state/parts"
    if ((SECONDS >= deadline)); then
      _real_desktop_error "$name did not come up within ${REAL_DESKTOP_START_TIMEOUT} s (names on the bus:" \
        "$(_real_desktop_bus_names | tr '\n' ' ')); the logs:"
      _real_desktop_logs "$dir"
      return 1
    fi
    sleep 0.5
  done
}

_real_desktop_up() { # <name>
  local name
  for name in org.freedesktop.Notifications $(_real_desktop_panel_names "$1"); do
    [[ -n $(session_bus_owner_pid "$name") ]] || return 1
  done
  case $1 in
    plasma) [[ $(REAL_DESKTOP_CALL_TIMEOUT=5 plasma_eval 'print(panels().length)' 2>/dev/null) =~ ^[1-9] ]] ;;
    cinnamon) [[ $(REAL_DESKTOP_CALL_TIMEOUT=5 cinnamon_eval 'Main.panel != null' 2>/dev/null) == true ]] ;;
  esac
}

_real_desktop_panel_names() { # <name>: the bus names of the desktop's shell or panel
  case $1 in
    plasma) echo org.kde.plasmashell ;;
    cinnamon) echo org.Cinnamon ;;
    xfce) echo org.xfce.Panel ;;
    mate) echo org.mate.panel.applet.ClockAppletFactory ;;
  esac
}

_real_desktop_bus_names() {
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2>/dev/null | tr ',' '\n' | sed -n "s/^.*'\([^':][^']*\)'.*$/\1/p"
}

_real_desktop_logs() { # <dir>: the end of each part's log
  local log
  for log in "$1"/state/*.log; do
    [[ -s $log ]] || continue
    printf '== %s\n' "${log##*/}" >&2
    tail -n 15 -- "$log" >&2
  done
}

# plasma_eval <script>: runs a Plasma desktop script (the shell's scripting
# API: panels(), desktops(), their widgets and their configuration) in
# plasmashell through org.kde.PlasmaShell.evaluateScript, and prints what the
# script print()s.
plasma_eval() {
  local reply
  reply=$(gdbus call --session --timeout "$REAL_DESKTOP_CALL_TIMEOUT" --dest org.kde.plasmashell \
    --object-path /PlasmaShell --method org.kde.PlasmaShell.evaluateScript "$1") || return 1
  # gdbus prints ('TEXT',).
  reply=${reply#(}
  _real_desktop_gvariant_string "${reply%,)}"
}

# cinnamon_eval <javascript>: runs the code in Cinnamon through
# org.Cinnamon.Eval and prints its value as JSON; fails with Cinnamon's error
# otherwise.
cinnamon_eval() {
  local reply
  reply=$(gdbus call --session --timeout "$REAL_DESKTOP_CALL_TIMEOUT" --dest org.Cinnamon --object-path /org/Cinnamon \
    --method org.Cinnamon.Eval "$1") || return 1
  if [[ ! $reply =~ ^\((true|false),\ (.*)\)$ ]]; then
    _real_desktop_error "cinnamon_eval: unexpected reply: $reply"
    return 1
  fi
  if [[ ${BASH_REMATCH[1]} != true ]]; then
    _real_desktop_error "cinnamon_eval: $1: $(_real_desktop_gvariant_string "${BASH_REMATCH[2]}")"
    return 1
  fi
  _real_desktop_gvariant_string "${BASH_REMATCH[2]}"
}

# _real_desktop_gvariant_string <text>: the string that gdbus printed in GVariant's
# quoting (single quotes, or double quotes when it holds a single quote,
# with \n, \t and \ before a quote or a backslash), as it is.
_real_desktop_gvariant_string() {
  local text=$1
  [[ $text =~ ^[\'\"](.*)[\'\"]$ ]] || { printf '%s\n' "$text" && return 0; }
  # An escaped backslash is set aside first, so that the \n after it stays.
  # shellcheck disable=SC2001 # back-references: each escaped character stands for itself
  sed -e 's/\\\\/\x01/g' -e 's/\\n/\n/g' -e 's/\\t/\t/g' -e 's/\\\(.\)/\1/g' -e 's/\x01/\\/g' \
    <<<"${BASH_REMATCH[1]}"
}

# real_desktop_screenshot <name>: what the screen shows now, as
# KORVEL_TEST_OUTPUT/DESKTOP-<name>.png (the matrix's output directory, which
# outlives the run), or in the session's directory when no such directory is
# given. Prints the file's path.
# On Wayland, where KWin's virtual output offers no screenshot, the file is
# KWin's list of the windows it shows (plasma-wayland-<name>.txt: caption,
# type and place of each).
real_desktop_screenshot() {
  local shots=${KORVEL_TEST_OUTPUT:-${!REAL_DESKTOP_MARKER}/shots} file
  mkdir -p -- "$shots" || return 1
  if [[ $REAL_DESKTOP_SESSION_TYPE == wayland ]]; then
    file=$shots/$REAL_DESKTOP_NAME-wayland-$1.txt
    _real_desktop_kwin_windows all >"$file" || return 1
    printf '%s\n' "$file"
    return 0
  fi
  file=$shots/$REAL_DESKTOP_NAME-$1.png
  scrot --overwrite -- "$file" >/dev/null 2>&1 || scrot -- "$file" || return 1
  printf '%s\n' "$file"
}

# _real_desktop_kwin_windows <all|notifications>: the windows KWin shows now, one
# a line, as "ID WIDTHxHEIGHT+X+Y TYPE CAPTION", or only the notifications'
# "ID WIDTHxHEIGHT+X+Y": a KWin script prints them into KWin's log, between
# lines that carry a mark of this call.
_real_desktop_kwin_windows() {
  local state=${!REAL_DESKTOP_MARKER:?no desktop runs}/state mark script id
  mark=korvel-windows-$BASHPID-$RANDOM
  script=$state/$mark.js
  cat >"$script" <<JS || return 1
workspace.windowList().forEach(function (w) {
  if (w.hidden || w.minimized || w.deleted) { return; }
  if ("$1" == "notifications" && !w.notification && !w.criticalNotification) { return; }
  var g = w.frameGeometry, type = w.notification || w.criticalNotification ? "notification" :
    w.dock ? "dock" : w.desktopWindow ? "desktop" : w.popupWindow ? "popup" : "window";
  print("$mark " + w.internalId + " " + g.width + "x" + g.height + "+" + g.x + "+" + g.y +
    ("$1" == "notifications" ? "" : " " + type + " " + w.caption));
});
print("$mark end");
JS
  id=$(gdbus call --session --timeout "$REAL_DESKTOP_CALL_TIMEOUT" --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.loadScript "$script" "$mark") || return 1
  id=${id//[!0-9]/}
  gdbus call --session --timeout "$REAL_DESKTOP_CALL_TIMEOUT" --dest org.kde.KWin --object-path "/Scripting/Script$id" \
    --method org.kde.kwin.Script.run >/dev/null || return 1
  wait_for 100 grep -q -e "$mark end" -- "$state/kwin.log" || _real_desktop_error "KWin's script printed nothing"
  gdbus call --session --timeout "$REAL_DESKTOP_CALL_TIMEOUT" --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.unloadScript "$mark" >/dev/null 2>&1 || :
  rm -f -- "$script"
  sed -n "s/^.*$mark \(.*\)$/\1/p" -- "$state/kwin.log" | grep -vx end
  return 0
}

# real_desktop_popups: one line for each notification popup the screen shows now:
# the X windows of type _NET_WM_WINDOW_TYPE_NOTIFICATION that are mapped (what
# plasmashell, xfce4-notifyd and mate-notification-daemon show), as "ID
# WIDTHxHEIGHT+X+Y" on the screen. Cinnamon draws its popups inside its own
# stage: there cinnamon_eval tells (cinnamon_banner). On Wayland KWin's own
# list tells.
real_desktop_popups() {
  local id size position
  if [[ $REAL_DESKTOP_SESSION_TYPE == wayland ]]; then
    _real_desktop_kwin_windows notifications
    return
  fi
  # xwininfo's tree lines end in "WxH+X+Y  +ABSX+ABSY".
  xwininfo -root -tree 2>/dev/null |
    sed -n 's/^ *\(0x[0-9a-f]*\) .* \([0-9]*x[0-9]*\)+-\{0,1\}[0-9]*+-\{0,1\}[0-9]*  *\(+-\{0,1\}[0-9]*+-\{0,1\}[0-9]*\)$/\1 \2 \3/p' |
    while read -r id size position; do
      xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_NOTIFICATION' || continue
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      printf '%s %s%s\n' "$id" "$size" "$position"
    done
  return 0
}

# cinnamon_banner: the title of the notification Cinnamon shows as a popup
# now, as JSON (null when none shows).
cinnamon_banner() {
  cinnamon_eval 'Main.messageTray._notification ? Main.messageTray._notification.title : null'
}

# real_desktop_notifications_watch: starts recording what passes between the
# senders and the notification server (dbus-monitor, eavesdropping on the
# session bus), for real_desktop_notification_events; waits until it records.
real_desktop_notifications_watch() {
  local state=${!REAL_DESKTOP_MARKER:?no desktop runs}/state
  session_proc_end_recorded "$state/monitor.pid"
  dbus-monitor --session "interface='org.freedesktop.Notifications'" "type='method_return'" \
    </dev/null >"$state/monitor.log" 2>&1 3>&- &
  printf '%s\n' "$!" >"$state/monitor.pid"
  wait_for 50 grep -q 'member=NameAcquired' -- "$state/monitor.log" ||
    { _real_desktop_error "dbus-monitor did not start: $(cat -- "$state/monitor.log")" && return 1; }
}

# real_desktop_notification_events: what the watch recorded, one line each:
#   Notify REPLACES_ID "SUMMARY" EXPIRY -> ID     a Notify call and the id returned
#   CloseNotification ID                          a sender closed one
#   NotificationClosed ID REASON                  the server says it went (1 expired,
#                                                 2 dismissed, 3 closed by a call, 4 other),
#                                                 of one given out since the watch began
# Only the calls to the name org.freedesktop.Notifications count (GNOME's
# service passes each one on to the shell), and each signal once.
real_desktop_notification_events() {
  local state=${!REAL_DESKTOP_MARKER:?no desktop runs}/state
  awk -f "${BASH_SOURCE[0]%/*}/notification-events.awk" -- "$state/monitor.log"
}

# real_desktop_stop: ends the desktop's parts, the watch, whatever the bus started
# for the session and the buses and the X server, by their process ids (TERM,
# then KILL after 10 s), then whatever else still carries the session's
# marker, such as an application the desktop started, except the calling
# shell and its parents, and removes the socket made for Xwayland. Harmless
# when no session runs.
real_desktop_stop() {
  local dir=${!REAL_DESKTOP_MARKER:-} pid
  [[ -n $dir ]] || return 0
  session_proc_end_recorded "$dir/state/monitor.pid"
  if [[ -f $dir/state/parts ]]; then
    while read -r pid; do
      session_proc_end "$pid"
    done < <(tac -- "$dir/state/parts")
    rm -f -- "$dir/state/parts"
  fi
  session_proc_end_recorded "$dir/state/session-bus.pid"
  session_proc_end_recorded "$dir/state/system-bus.pid"
  session_proc_end_leftovers "$REAL_DESKTOP_MARKER" "$dir"
  session_proc_end_recorded "$dir/state/xvfb.pid"
  # The socket made for Xwayland, which nobody else removes.
  if [[ -f $dir/state/xwayland.socket ]]; then
    rm -f -- "$(<"$dir/state/xwayland.socket")" "$dir/state/xwayland.socket"
  fi
  unset "$REAL_DESKTOP_MARKER" DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  return 0
}
