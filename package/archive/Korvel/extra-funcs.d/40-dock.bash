# shellcheck shell=bash
#
# The pin: the dock of the session, chosen once from the desktop that runs. Each dock is a backend of its own
# (dock-unity, dock-dash, dock-plasma, dock-cinnamon, dock-none), holding the
# same operations under its prefix; the public functions below call the
# chosen one's through dockCall.
#
# Offers: UnityLauncherIconIsPinned, UnityLauncherFavorites,
#   UnityLauncherIconPin, UnityLauncherIconUnpin, UnityLauncherIconUnpinStart,
#   DockChoose; for the backends: dockCall, dockBusNameOwned (their lists'
#   helpers are dock-lists', their scripts' dock-script's).
# Globals: dockBackend (the chosen dock: unity, dash, plasma, cinnamon or
#   none) and dockBackendBus (the session bus it was chosen on), set by
#   DockChoose: reading the library defines neither.
# Needs: the backends; gdbus.

# The dock, Compiz and Firefox functions are best effort: every dock, Compiz
# and Firefox may be missing, and none of that stops a caller (not even under
# set -e or set -u); only UnityLauncherIconIsPinned answers anything. A dock
# or Compiz that is there but refuses the change makes UnityLauncherIconPin
# or CompizSettingsFix return 1, so that install can name the step.
#
# A backend <name> is a module dock-<name>.bash defining, with the prefix
# dock<Name>:
#   Pinned <desktop-file>    0 when the dock holds the icon, 1 when not
#   Favorites                prints the dock's list in one line, in the form
#                            its Pin takes back (gsettings' text of a list,
#                            or a JSON array), nothing when it has none
#   Pin <desktop-file> <earlier favourites>
#                            pins the icon once, back in its earlier place
#                            (see dockListWithItem); 1 when refused
#   Unpin <desktop-file>     drops the icon, and waits what the dock needs
#                            before it is read again
#   UnpinStart <desktop-file>
#                            Unpin for a caller with other work meanwhile:
#                            the job "unpin" (jobs) holds what goes on, none
#                            is started when nothing does
# A new dock is that module, its line in the loader, and its place in
# DockChoose.

# DockChoose: decides which dock serves this session, once, from the desktop
# that runs: the one XDG_CURRENT_DESKTOP names (dockDesktopNamedInto), its
# shell confirmed on the session bus, through which the pin goes: the Unity
# launcher for Unity, plasmashell for KDE Plasma, Cinnamon for Cinnamon's
# panel; GNOME Shell's dash for GNOME when its schema is installed (the
# shell follows the key, and reads it when it starts). Any other desktop
# named (Xfce, MATE, ...), or a shell that is not there, gets none: nothing
# is written, nothing claims a pin. A session
# that names no desktop (a terminal that lost the variable, a session
# started by hand) is asked on the bus which of those shells (or GNOME
# Shell) runs, in one question; where none does, the dash serves when GNOME Shell's schema is
# installed, as a shell started later reads it. So installed schemas decide
# only where neither the session nor the bus tells.
# The answer is kept in dockBackend. Asking takes a process or two, and
# neither the session's desktop nor the schemas change under an install, so
# it is asked again only on another session bus than before (a caller that
# moves to another desktop, as the tests do). A caller that reads answers
# through $(...) chooses first in its own shell: a choice made in the
# substitution is gone with it.
DockChoose() {
  if [[ -n ${dockBackend-} && ${dockBackendBus-} == "${DBUS_SESSION_BUS_ADDRESS-}" ]]; then
    return 0
  fi
  dockBackendBus=${DBUS_SESSION_BUS_ADDRESS-}
  local desktop=""
  if [[ -n ${XDG_CURRENT_DESKTOP-} ]]; then
    dockDesktopNamedInto desktop "$XDG_CURRENT_DESKTOP"
    case $desktop in
      unity) dockBusNameOwned com.canonical.Unity.Launcher || desktop=none ;;
      plasma) dockBusNameOwned org.kde.plasmashell || desktop=none ;;
      cinnamon) dockBusNameOwned org.Cinnamon || desktop=none ;;
      dash) dockDashPresent || desktop=none ;;
    esac
  else
    dockDesktopRunningInto desktop
    if [[ $desktop == dash ]] && ! dockDashPresent; then
      desktop=none
    elif [[ $desktop == none ]] && dockDashPresent; then
      desktop=dash
    fi
  fi
  dockBackend=$desktop
  return 0
}

# dockDesktopNamedInto <variable> <desktops>: sets the variable to the
# backend of the first desktop of the colon-separated list (as
# XDG_CURRENT_DESKTOP holds it, any case) that is known here: unity, plasma
# (KDE), cinnamon (X-Cinnamon), dash (GNOME and its classic session), or
# none for a desktop whose panel is not ours to change; a vendor's word
# before the desktop ("ubuntu:GNOME", "pop:GNOME") is passed over. A
# desktop on GNOME's base that names GNOME after itself (Budgie:GNOME,
# GNOME-Flashback:GNOME) has no dash: its own name comes first. Nothing
# known is none.
dockDesktopNamedInto() {
  local dock_word dock_choice=none
  local -a dock_words
  IFS=: read -r -a dock_words <<<"$2"
  for dock_word in "${dock_words[@]}"; do
    case ${dock_word,,} in
      unity) dock_choice=unity ;;
      kde) dock_choice=plasma ;;
      x-cinnamon | cinnamon) dock_choice=cinnamon ;;
      gnome | gnome-classic) dock_choice=dash ;;
      xfce | mate | lxde | lxqt | budgie | gnome-flashback | pantheon | dde | deepin | \
        enlightenment | ede | lumina | tde | razor | rox | cosmic) dock_choice=none ;;
      *) continue ;;
    esac
    break
  done
  printf -v "$1" '%s' "$dock_choice"
}

# dockDesktopRunningInto <variable>: sets the variable to the backend of the
# shell that owns its name on the session bus (the Unity launcher,
# plasmashell, Cinnamon, GNOME Shell, looked for in that order in one list
# of names), or to none (GNOME Shell's dash needs no shell to follow its
# key: the caller weighs its schema). One question for all: the bus daemon's list of names,
# bounded by a timeout, activating nothing.
dockDesktopRunningInto() {
  local dock_names dock_choice=none
  dock_names=$(gdbus call --session --timeout 3 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames 2>/dev/null) || dock_names=""
  if [[ $dock_names == *"'com.canonical.Unity.Launcher'"* ]]; then
    dock_choice=unity
  elif [[ $dock_names == *"'org.kde.plasmashell'"* ]]; then
    dock_choice=plasma
  elif [[ $dock_names == *"'org.Cinnamon'"* ]]; then
    dock_choice=cinnamon
  elif [[ $dock_names == *"'org.gnome.Shell'"* ]]; then
    dock_choice=dash
  fi
  printf -v "$1" '%s' "$dock_choice"
}

# dockBusNameOwned <name>: 0 when a program owns the name on the session
# bus. Only the bus daemon is asked, so nothing gets activated, and the
# timeout bounds a bus that does not answer.
dockBusNameOwned() {
  local reply
  reply=$(gdbus call --session --timeout 3 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    "$1" 2>/dev/null) || return 1
  [[ "$reply" == "(true,)" ]]
}

# dockCall <operation> [arg...]: runs the chosen dock's function for the
# operation (dockUnityPin for Pin with the Unity launcher), choosing first
# where no dock has been chosen for this session; its status.
dockCall() {
  DockChoose
  "dock${dockBackend^}$1" "${@:2}"
}

# UnityLauncherIconIsPinned <desktop-file-name>: prints "0" when the dock
# holds the icon among its favourites, "1" otherwise (also with no dock or
# no name). install keeps this answer as it is.
UnityLauncherIconIsPinned() {
  if dockPinned "${1:-}"; then
    printf '0\n'
  else
    printf '1\n'
  fi
  return 0
}

# dockPinned <desktop-file-name>: 0 when the dock holds the icon, 1 when not;
# a name that is empty asks no dock.
dockPinned() {
  [[ -n ${1:-} ]] || return 1
  dockCall Pinned "$1"
}

# UnityLauncherFavorites: prints the dock's favourites as gsettings shows
# them (one line); nothing without a dock. install keeps them from before
# the earlier uninstaller unpins the icon, so that pinning it again puts it
# back in its place instead of at the end.
UnityLauncherFavorites() {
  dockCall Favorites || true
  return 0
}

# UnityLauncherIconPin <desktop-file-name> [<earlier favourites>]: makes the
# icon a favourite of the dock, once. Where the earlier favourites (as
# UnityLauncherFavorites printed them) held the icon, it goes back between
# the same neighbours; otherwise after the user's items. 1 when the dock
# refused it.
UnityLauncherIconPin() {
  [[ -n "${1:-}" ]] || return 0
  dockCall Pin "$1" "${2:-}" || return 1
  return 0
}

# UnityLauncherIconUnpin <desktop-file-name>: drops the icon from the dock's
# favourites, and returns once the dock has stored it.
UnityLauncherIconUnpin() {
  [[ -n "${1:-}" ]] || return 0
  dockCall Unpin "$1" || true
  return 0
}

# UnityLauncherIconUnpinStart <desktop-file-name>: UnityLauncherIconUnpin for
# a caller with other work to do meanwhile, which waits for it with `JobWait
# unpin`. With the Unity launcher it returns once the launcher has answered,
# and the job is the second's pause that follows: the pause only begins with
# the answer, and beside other work the call would wait for the processors,
# and the pause with it. The dash's change, which needs no pause, is the job
# whole; without a dock or a name no job is started.
UnityLauncherIconUnpinStart() {
  [[ -n "${1:-}" ]] || return 0
  dockCall UnpinStart "$1" || true
  return 0
}
