# shellcheck shell=bash
#
# The test desktop: a throwaway home with its own XDG directories, GSettings
# schemas of the Unity launcher and of Compiz (and, on request, GNOME Shell's
# real one) on the keyfile backend, a private session bus with a stand-in
# Unity launcher service, and Firefox profiles.
# Nothing of it touches the home, the settings or the session bus of whoever
# runs it. Works from bats (setup/teardown) and from plain bash; README.md next
# to this file describes it.
#
#   load "${BATS_TEST_DIRNAME}/../standin-desktop/desktop"     # or: source .../desktop.bash
#   setup()    { standin_start; }
#   teardown() { standin_stop; }

KORVEL_STANDIN_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Session variables of a real desktop that make xdg-utils and GLib pick a
# desktop-specific path; the test desktop is the generic one.
KORVEL_STANDIN_UNSET=(XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION
  GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION KDE_SESSION_VERSION MATE_DESKTOP_SESSION_ID
  DBUS_SESSION_BUS_PID)

# What a shell needs to join a running desktop (standin_env prints these).
KORVEL_STANDIN_VARS=(HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
  XDG_RUNTIME_DIR XDG_DATA_DIRS XDG_CONFIG_DIRS GSETTINGS_SCHEMA_DIR GSETTINGS_BACKEND
  DBUS_SESSION_BUS_ADDRESS)

# The desktop's processes are found again by this variable in their
# environment; its value is the desktop's root, so it is unique per desktop.
KORVEL_STANDIN_MARKER=KORVEL_STANDIN_ROOT

_standin_error() { # <message>...: reports a failure of the test desktop
  printf 'standin-desktop: %s\n' "$*" >&2
}

# standin_start [--root DIR] [--home PATH] [--no-unity] [--no-compiz]
#               [--gnome-shell] [--no-firefox] [--firefox PLACE|both] [--notifications]
# Builds the desktop and exports its environment into the calling shell.
# DIR defaults to $BATS_TEST_TMPDIR/desktop under bats, else a fresh temporary
# directory that standin_stop removes again. HOME is DIR/home unless --home
# names another (new or empty) directory. Firefox profiles go to the classic
# place $HOME/.mozilla/firefox unless --firefox names another place (see
# standin_firefox_dir) or both the classic and the XDG place. --gnome-shell
# adds GNOME Shell's own schema, installed on this machine, for the dash.
# --notifications adds a desktop notification service (python3-dbusmock's
# notification_daemon template), whose calls standin_notifications lists.
standin_start() {
  local root="" home="" unity=1 compiz=1 shell=0 firefox=classic owned=0 notifications=0
  while (($# > 0)); do
    case $1 in
      --root | --home | --firefox)
        if (($# < 2)) || [[ -z "$2" ]]; then
          _standin_error "standin_start: $1 needs a value"
          return 1
        fi
        case $1 in
          --root) root=$2 ;;
          --home) home=$2 ;;
          --firefox) firefox=$2 ;;
        esac
        shift 2
        ;;
      --no-unity) unity=0 && shift ;;
      --no-compiz) compiz=0 && shift ;;
      --gnome-shell) shell=1 && shift ;;
      --no-firefox) firefox=none && shift ;;
      --notifications) notifications=1 && shift ;;
      *)
        _standin_error "standin_start: unknown option: $1"
        return 1
        ;;
    esac
  done
  if [[ $firefox != both && $firefox != none ]] && ! standin_firefox_dir "$firefox" >/dev/null; then
    _standin_error "standin_start: --firefox takes ${KORVEL_FIREFOX_PLACES[*]} or both, not: $firefox"
    return 1
  fi
  if [[ -n "${KORVEL_STANDIN_ROOT:-}" ]]; then
    _standin_error "standin_start: a desktop already runs at $KORVEL_STANDIN_ROOT (standin_stop first)"
    return 1
  fi

  if [[ -z "$root" && -n "${BATS_TEST_TMPDIR:-}" ]]; then
    root=$BATS_TEST_TMPDIR/desktop
  elif [[ -z "$root" ]]; then
    root=$(mktemp -d "${TMPDIR:-/tmp}/korvel-desktop.XXXXXX") || {
      _standin_error "standin_start: cannot create a temporary directory"
      return 1
    }
    owned=1
  fi
  if ! mkdir -p -- "$root" || ! root=$(cd -- "$root" && pwd); then
    _standin_error "standin_start: cannot create the desktop root: $root"
    return 1
  fi
  if [[ -e "$root/state" ]]; then
    _standin_error "standin_start: $root already holds a desktop"
    return 1
  fi
  [[ -n "$home" ]] || home=$root/home
  if ! mkdir -p -- "$home" "$root/state" "$root/run" "$root/schemas" ||
    ! home=$(cd -- "$home" && pwd) || ! chmod 0700 "$root/run"; then
    _standin_error "standin_start: cannot create the directories under $root"
    return 1
  fi
  ((owned == 0)) || : >"$root/state/owned"

  _standin_export "$root" "$home" || { standin_stop && return 1; }
  _standin_system_data "$root" || { standin_stop && return 1; }
  _standin_schemas "$root" "$unity" "$compiz" "$shell" || { standin_stop && return 1; }
  _standin_bus "$root" || { standin_stop && return 1; }
  if ((unity == 1)); then
    _standin_unity "$root" || { standin_stop && return 1; }
  fi
  if ((notifications == 1)); then
    _standin_notifications "$root" || { standin_stop && return 1; }
  fi
  case $firefox in
    none) ;;
    both)
      { standin_firefox_place classic && standin_firefox_place xdg; } || { standin_stop && return 1; }
      ;;
    *) standin_firefox_place "$firefox" || { standin_stop && return 1; } ;;
  esac
  return 0
}

_standin_export() { # <root> <home>: exports the desktop's environment
  local root=$1 home=$2
  unset "${KORVEL_STANDIN_UNSET[@]}"
  export KORVEL_STANDIN_ROOT=$root
  export HOME=$home
  export XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  export XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
  export XDG_RUNTIME_DIR=$root/run
  export XDG_DATA_DIRS=/usr/local/share:$root/share XDG_CONFIG_DIRS=/etc/xdg
  export GSETTINGS_SCHEMA_DIR=$root/schemas GSETTINGS_BACKEND=keyfile
  mkdir -p -- "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" || {
    _standin_error "standin_start: cannot create the XDG directories under $home"
    return 1
  }
}

# _standin_system_data <root>: DIR/share, the system's data directory as the
# desktop sees it: a link to every entry of /usr/share, except that its
# GSettings schemas are compiled anew without GNOME Shell's. GLib always reads
# the schemas of the system data directories besides GSETTINGS_SCHEMA_DIR, and
# the setup installs GNOME Shell's, so without this every desktop would have
# a dash; with it, only one started with --gnome-shell has.
_standin_system_data() {
  local root=$1 share=$1/share name
  local -a schemas=()
  if ! mkdir -p -- "$share" || ! ln -s /usr/share/* "$share/" || ! rm -f -- "$share/glib-2.0" ||
    ! mkdir -p -- "$share/glib-2.0/schemas"; then
    _standin_error "standin_start: cannot link the system data directory into $share"
    return 1
  fi
  for name in /usr/share/glib-2.0/*; do
    [[ -e "$name" && "$name" != */schemas ]] || continue
    ln -s -- "$name" "$share/glib-2.0/" || return 1
  done
  for name in /usr/share/glib-2.0/schemas/*.gschema.xml /usr/share/glib-2.0/schemas/*.gschema.override \
    /usr/share/glib-2.0/schemas/*.enums.xml; do
    [[ -f "$name" && "$name" != */org.gnome.shell.* && "$name" != *_org.gnome.shell.* ]] && schemas+=("$name")
  done
  if ((${#schemas[@]} > 0)) && ! cp -- "${schemas[@]}" "$share/glib-2.0/schemas/"; then
    _standin_error "standin_start: cannot copy the system's schemas to $share/glib-2.0/schemas"
    return 1
  fi
  if ! glib-compile-schemas "$share/glib-2.0/schemas"; then
    _standin_error "standin_start: glib-compile-schemas failed in $share/glib-2.0/schemas"
    return 1
  fi
}

# GNOME Shell's schema as Debian's gnome-shell-common installs it; it needs no
# other schema.
KORVEL_GNOME_SHELL_SCHEMA=/usr/share/glib-2.0/schemas/org.gnome.shell.gschema.xml

_standin_schemas() { # <root> <unity 0|1> <compiz 0|1> <shell 0|1>: compiles the chosen schemas, seeds Compiz
  local root=$1 unity=$2 compiz=$3 shell=$4
  local -a files=()
  ((unity == 0)) || files+=("$KORVEL_STANDIN_LIB/schemas/com.canonical.Unity.Launcher.gschema.xml")
  ((compiz == 0)) || files+=("$KORVEL_STANDIN_LIB/schemas/org.compiz.gschema.xml")
  if ((shell == 1)); then
    if [[ ! -f "$KORVEL_GNOME_SHELL_SCHEMA" ]]; then
      _standin_error "standin_start: no GNOME Shell schema at $KORVEL_GNOME_SHELL_SCHEMA (scripts/setup installs it)"
      return 1
    fi
    files+=("$KORVEL_GNOME_SHELL_SCHEMA")
  fi
  if ((${#files[@]} > 0)) && ! cp -- "${files[@]}" "$root/schemas/"; then
    _standin_error "standin_start: cannot copy the schemas to $root/schemas"
    return 1
  fi
  if ! glib-compile-schemas --strict "$root/schemas"; then
    _standin_error "standin_start: glib-compile-schemas failed in $root/schemas"
    return 1
  fi
  if ((compiz == 1)) && ! standin_set_compiz_profiles Default unity 'Work Desk'; then
    _standin_error "standin_start: cannot seed the Compiz profile list"
    return 1
  fi
}

_standin_bus_address() { # <path>: prints the path escaped for a D-Bus address
  local path=$1 out="" char i
  local LC_ALL=C
  for ((i = 0; i < ${#path}; i++)); do
    char=${path:i:1}
    if [[ "$char" == [-0-9A-Za-z_/.] ]]; then
      out+=$char
    else
      out+=$(printf '%%%02x' "'$char")
    fi
  done
  printf '%s\n' "$out"
}

_standin_bus() { # <root>: starts the private session bus, exports its address
  local root=$1 listen socket=$1/run/bus out
  local -a lines
  # A socket path longer than sun_path cannot be bound; such roots get a
  # randomly named socket in /tmp instead.
  if ((${#socket} < 100)); then
    listen="unix:path=$(_standin_bus_address "$socket")"
  else
    listen="unix:dir=/tmp"
  fi
  # Our own configuration, not the system's session.conf: without service
  # directories nothing gets activated behind our back and outlives the bus.
  cat >"$root/state/bus.conf" <<EOF || return 1
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>$listen</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  # --fork returns once the bus listens; fd 3 is closed so that bats does not
  # wait for the daemon.
  if ! out=$(dbus-daemon --config-file="$root/state/bus.conf" --fork \
    --print-address=1 --print-pid=1 </dev/null 2>>"$root/state/bus.log" 3>&-); then
    _standin_error "standin_start: dbus-daemon did not start (see $root/state/bus.log)"
    return 1
  fi
  mapfile -t lines <<<"$out"
  if ((${#lines[@]} < 2)) || [[ "${lines[0]}" != unix:* ]]; then
    _standin_error "standin_start: dbus-daemon printed no address: $out"
    return 1
  fi
  export DBUS_SESSION_BUS_ADDRESS=${lines[0]}
  printf '%s\n' "${lines[1]}" >"$root/state/bus.pid"
}

_standin_unity() { # <root>: starts the stand-in Unity launcher service and waits for its name
  local root=$1 pid
  /usr/bin/python3 -m dbusmock --template "$KORVEL_STANDIN_LIB/unity_launcher_template.py" \
    --logfile "$root/state/unity-calls.log" </dev/null >>"$root/state/unity.log" 2>&1 3>&- &
  pid=$!
  disown "$pid" 2>/dev/null || true
  printf '%s\n' "$pid" >"$root/state/unity.pid"
  if ! gdbus wait --session --timeout 20 com.canonical.Unity.Launcher >/dev/null 2>&1; then
    _standin_error "standin_start: the Unity launcher stand-in did not appear (see $root/state/unity.log)"
    return 1
  fi
}

_standin_notifications() { # <root>: starts the notification service and waits for its name
  local root=$1 pid
  /usr/bin/python3 -m dbusmock --template notification_daemon \
    --logfile "$root/state/notification-calls.log" </dev/null >>"$root/state/notifications.log" 2>&1 3>&- &
  pid=$!
  disown "$pid" 2>/dev/null || true
  printf '%s\n' "$pid" >"$root/state/notifications.pid"
  if ! gdbus wait --session --timeout 20 org.freedesktop.Notifications >/dev/null 2>&1; then
    _standin_error "standin_start: the notification service did not appear (see $root/state/notifications.log)"
    return 1
  fi
}

_standin_ancestors() { # prints the pid of the calling shell and of every process above it
  local pid=$BASHPID key value ppid
  while [[ "$pid" =~ ^[0-9]+$ ]] && ((pid > 1)); do
    printf '%s\n' "$pid"
    ppid=""
    while read -r key value; do
      if [[ "$key" == PPid: ]]; then
        ppid=$value
        break
      fi
    done 2>/dev/null <"/proc/$pid/status"
    pid=$ppid
  done
}

_standin_marked_pids() { # <root>: prints the pids whose environment carries the desktop's marker
  local file
  grep -lzxF -e "$KORVEL_STANDIN_MARKER=$1" /proc/[0-9]*/environ 2>/dev/null |
    while IFS= read -r file; do
      file=${file#/proc/}
      printf '%s\n' "${file%/environ}"
    done
}

_standin_alive() { # <pid>: succeeds while the process exists and is no zombie
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ "$stat" != Z* && -n "$stat" ]]
}

_standin_end_processes() { # <root>: ends every process of the desktop except the caller's own line
  local root=$1 signal pid tries
  local -a ancestors marked victims
  mapfile -t ancestors < <(_standin_ancestors)
  for signal in TERM KILL; do
    mapfile -t marked < <(_standin_marked_pids "$root")
    # The pid files cover a bus or service that somehow lost the marker.
    for pid in "$root/state/unity.pid" "$root/state/notifications.pid" "$root/state/bus.pid"; do
      [[ -f "$pid" ]] && marked+=("$(<"$pid")")
    done
    victims=()
    for pid in "${marked[@]}"; do
      [[ "$pid" =~ ^[0-9]+$ ]] || continue
      [[ " ${ancestors[*]} " == *" $pid "* ]] && continue
      _standin_alive "$pid" && victims+=("$pid")
    done
    ((${#victims[@]} > 0)) || return 0
    kill -s "$signal" "${victims[@]}" 2>/dev/null || true
    for ((tries = 0; tries < 50; tries++)); do
      _standin_any_alive "${victims[@]}" || return 0
      command sleep 0.1
    done
  done
}

_standin_any_alive() { # <pid>...: succeeds while one of them is alive
  local pid
  for pid in "$@"; do
    _standin_alive "$pid" && return 0
  done
  return 1
}

# standin_stop: ends the stand-in service, the bus and every process still
# running with the desktop's environment (except the calling shell and its
# parents), and removes the root if standin_start created it. A no-op when no
# desktop runs. KORVEL_STANDIN_ROOT=DIR standin_stop stops a kept desktop.
standin_stop() {
  local root=${KORVEL_STANDIN_ROOT:-}
  [[ -n "$root" ]] || return 0
  _standin_end_processes "$root"
  if [[ -f "$root/state/owned" ]]; then
    rm -rf -- "$root"
  else
    rm -f -- "$root/state/unity.pid" "$root/state/notifications.pid" "$root/state/bus.pid"
  fi
  unset KORVEL_STANDIN_ROOT
  return 0
}

# standin_env: prints export lines that let another shell join this desktop
# (eval-able). The marker is left out, so standin_stop never ends that shell.
standin_env() {
  local name
  for name in "${KORVEL_STANDIN_VARS[@]}"; do
    if [[ -n "${!name+set}" ]]; then
      printf 'export %s=%q\n' "$name" "${!name}"
    fi
  done
  printf 'unset %s\n' "${KORVEL_STANDIN_UNSET[*]}"
}

_standin_strv() { # <item>...: prints the items as a GVariant list of strings
  local item out="" sep=""
  if (($# == 0)); then
    printf '@as []\n'
    return 0
  fi
  for item in "$@"; do
    item=${item//\\/\\\\}
    item=${item//\'/\\\'}
    out+="$sep'$item'"
    sep=", "
  done
  printf '[%s]\n' "$out"
}

standin_favorites() { # prints the Unity launcher favourites as gsettings shows them
  gsettings get com.canonical.Unity.Launcher favorites
}

standin_set_favorites() { # <uri>...: makes these the Unity launcher favourites
  gsettings set com.canonical.Unity.Launcher favorites "$(_standin_strv "$@")"
}

standin_unity_calls() { # prints the calls the Unity launcher stand-in received, one a line
  local log=${KORVEL_STANDIN_ROOT:?no desktop runs}/state/unity-calls.log
  [[ -f "$log" ]] || return 0
  grep -F -e UpdateLauncherIconFavoriteState -- "$log" || true
}

# standin_name_queries_start: from now on, records every NameHasOwner and
# ListNames question put to the session bus (dbus-monitor, which the bus's
# policy lets watch), until standin_stop; returns once the monitor listens.
standin_name_queries_start() {
  local state=${KORVEL_STANDIN_ROOT:?no desktop runs}/state tries
  dbus-monitor --session "type='method_call',member='NameHasOwner'" "type='method_call',member='ListNames'" \
    </dev/null >"$state/name-queries.log" 2>&1 3>&- &
  disown "$!" 2>/dev/null || true
  # A monitor loses its own name once it watches.
  for ((tries = 0; tries < 100; tries++)); do
    grep -q 'member=NameLost' -- "$state/name-queries.log" && return 0
    command sleep 0.1
  done
  _standin_error "standin_name_queries_start: dbus-monitor did not start watching"
  return 1
}

# standin_name_queries: prints the names asked about since
# standin_name_queries_start, one a line in their order, and "(ListNames)"
# for each question for the whole list. A question of its own marks the
# end: once the monitor has printed it, it has printed every earlier one.
standin_name_queries() {
  local log=${KORVEL_STANDIN_ROOT:?no desktop runs}/state/name-queries.log tries
  local mark=org.korvel.test.EndOfQueries
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$mark" >/dev/null || return 1
  for ((tries = 0; tries < 100; tries++)); do
    grep -qF -e "\"$mark\"" -- "$log" && break
    command sleep 0.1
  done
  sed -n -e '/member=NameHasOwner$/{n;s/^ *string "\(.*\)"$/\1/p;}' -e '/member=ListNames$/s/.*/(ListNames)/p' -- "$log" |
    grep -vxF -e "$mark" || true
}

# standin_notifications: prints the Notify and CloseNotification calls the
# notification service received, in order, one a line.
standin_notifications() {
  local log=${KORVEL_STANDIN_ROOT:?no desktop runs}/state/notification-calls.log
  [[ -f "$log" ]] || return 0
  # Each line as the service logged it, less the time at its start:
  # Notify "Korvel" REPLACES_ID "" "SUMMARY" "BODY" [ACTIONS] {HINTS} TIMEOUT
  # CloseNotification ID
  sed -n 's/^[0-9.]* \(Notify .*\|CloseNotification [0-9]*\)$/\1/p' -- "$log"
}

standin_dash_favorites() { # prints GNOME Shell's favorite-apps as gsettings shows them
  gsettings get org.gnome.shell favorite-apps
}

standin_set_dash_favorites() { # <desktop-file-name>...: makes these GNOME Shell's favorite-apps
  gsettings set org.gnome.shell favorite-apps "$(_standin_strv "$@")"
}

standin_set_compiz_profiles() { # <name>...: makes these the Compiz profile list (none: empty list)
  gsettings set org.compiz existing-profiles "$(_standin_strv "$@")"
}

standin_compiz_value() { # <profile>: prints ignore-hints-when-maximized of that profile
  gsettings get "org.compiz.core:/org/compiz/profiles/$1/plugins/core/" ignore-hints-when-maximized
}

# The places where Firefox builds keep profiles.ini: the classic one, the XDG
# one of current Firefox, the snap's, and the Flatpak's in either layout.
KORVEL_FIREFOX_PLACES=(classic xdg snap flatpak flatpak-xdg)

standin_firefox_dir() { # [PLACE]: prints that Firefox directory of this HOME (default classic)
  case ${1:-classic} in
    classic) printf '%s\n' "$HOME/.mozilla/firefox" ;;
    xdg) printf '%s\n' "${XDG_CONFIG_HOME:-$HOME/.config}/mozilla/firefox" ;;
    snap) printf '%s\n' "$HOME/snap/firefox/common/.mozilla/firefox" ;;
    flatpak) printf '%s\n' "$HOME/.var/app/org.mozilla.firefox/.mozilla/firefox" ;;
    flatpak-xdg) printf '%s\n' "$HOME/.var/app/org.mozilla.firefox/config/mozilla/firefox" ;;
    *)
      _standin_error "standin_firefox_dir: ${KORVEL_FIREFOX_PLACES[*]}, not: $1"
      return 1
      ;;
  esac
}

_standin_firefox_fixture() { # <place>: prints the fixture directory whose layout that place has
  case $1 in
    xdg | flatpak-xdg) printf '%s\n' "$KORVEL_STANDIN_LIB/fixtures/firefox/xdg" ;;
    *) printf '%s\n' "$KORVEL_STANDIN_LIB/fixtures/firefox/classic" ;;
  esac
}

# standin_firefox_place <PLACE>: writes the fixture profiles.ini and
# installs.ini of that place's layout and a profile directory with
# handlers.json for each of its profiles.
standin_firefox_place() {
  local place=${1:-} dir src fixture line profile
  dir=$(standin_firefox_dir "$place") || return 1
  src=$KORVEL_STANDIN_LIB/fixtures/firefox
  fixture=$(_standin_firefox_fixture "$place")
  if ! mkdir -p -- "$dir" || ! cp -- "$fixture/profiles.ini" "$fixture/installs.ini" "$dir/"; then
    _standin_error "standin_firefox_place: cannot write the profiles to $dir"
    return 1
  fi
  while IFS= read -r line; do
    [[ "$line" == Path=?* ]] || continue
    profile=$dir/${line#Path=}
    if ! mkdir -p -- "$profile" || ! cp -- "$src/handlers.json" "$profile/"; then
      _standin_error "standin_firefox_place: cannot create the profile $profile"
      return 1
    fi
  done <"$fixture/profiles.ini"
}

standin_firefox_profile_dirs() { # prints every profile directory that a profiles.ini present names, in the order of the places
  local place dir line absolute path
  for place in "${KORVEL_FIREFOX_PLACES[@]}"; do
    dir=$(standin_firefox_dir "$place") || return 1
    [[ -f "$dir/profiles.ini" ]] || continue
    # A section's IsRelative=0 makes its Path absolute; fixtures write it first.
    absolute=0
    while IFS= read -r line; do
      case $line in
        \[*) absolute=0 ;;
        IsRelative=0) absolute=1 ;;
        Path=?*)
          path=${line#Path=}
          ((absolute == 1)) || path=$dir/$path
          printf '%s\n' "$path"
          ;;
      esac
    done <"$dir/profiles.ini"
  done
  return 0
}
