# shellcheck shell=bash
#
# The pin: the dock of the session, chosen once, and what every dock does
# with its list. Each dock is a backend of its own (dock-unity, dock-dash,
# dock-none), holding the same operations under its prefix; the public
# functions below call the chosen one's through dockCall.
#
# Offers: UnityLauncherIconIsPinned, UnityLauncherFavorites,
#   UnityLauncherIconPin, UnityLauncherIconUnpin, UnityLauncherIconUnpinStart,
#   DockChoose; for the backends: dockCall and the dockList*/dockStore*
#   helpers.
# Globals: dockBackend (the chosen dock: unity, dash or none) and
#   dockBackendBus (the session bus it was chosen on), set by DockChoose:
#   reading the library defines neither.
# Needs: common (GsettingsStringsRead), jobs (JobStart, for the backends'
#   UnpinStart); gsettings.

# The dock, Compiz and Firefox functions are best effort: the Unity launcher, GNOME Shell, Compiz and
# Firefox may all be missing, and none of that stops a caller (not even under
# set -e or set -u); only UnityLauncherIconIsPinned answers anything. A dock
# or Compiz that is there but refuses the change makes UnityLauncherIconPin
# or CompizSettingsFix return 1, so that install can name the step.
#
# A backend <name> is a module dock-<name>.bash defining, with the prefix
# dock<Name>:
#   Present                  0 when this dock serves the session (not for
#                            none, the last resort)
#   Pinned <desktop-file>    0 when the dock holds the icon, 1 when not
#   Favorites                prints the dock's list as gsettings shows it
#                            (one line), nothing when it has none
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

# DockChoose: decides which dock serves this session, once: the Unity
# launcher when it answers on the session bus; without it GNOME Shell's dash
# (and Ubuntu's dock, which shows the same list) when its schema is
# installed; else none. Other docks keep their pins in files or settings of
# their own that no other program is meant to edit, so they get nothing.
# The answer is kept in dockBackend. Asking takes a process or two, and
# neither the bus's launcher nor the schemas change under an install, so it
# is asked again only on another session bus than before (a caller that
# moves to another desktop, as the tests do). A caller that reads answers
# through $(...) chooses first in its own shell: a choice made in the
# substitution is gone with it.
DockChoose() {
  if [[ -n ${dockBackend-} && ${dockBackendBus-} == "${DBUS_SESSION_BUS_ADDRESS-}" ]]; then
    return 0
  fi
  dockBackendBus=${DBUS_SESSION_BUS_ADDRESS-}
  if dockUnityPresent; then
    dockBackend=unity
  elif dockDashPresent; then
    dockBackend=dash
  else
    dockBackend=none
  fi
  return 0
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

# dockListItemInto <variable> <desktop-file-name>: sets the variable to the
# name as GVariant prints it in a list. Desktop file names hold no quote, so
# single quotes are its form.
dockListItemInto() {
  local dock_name=${2//\\/\\\\}
  printf -v "$1" "'%s'" "${dock_name//\'/\\\'}"
}

# dockListLines <list>: prints the items of the list (GsettingsStringsRead),
# one a line. Fails on anything but a list of strings.
dockListLines() {
  local -a items
  GsettingsStringsRead items "$1" || return 1
  ((${#items[@]} == 0)) || printf '%s\n' "${items[@]}"
}

# dockListHolds <list> <name>: 0 when the name (a desktop file name, or the
# Unity launcher's application:// form of one) is a whole item of the list.
dockListHolds() {
  local -a items
  local wanted
  GsettingsStringsRead items "$1" || return 1
  dockListItemInto wanted "$2"
  dockItemsHold "$wanted" "${items[@]}"
}

# dockItemsHold <item> [<items>...]: 0 when the items hold the item.
dockItemsHold() {
  local wanted=$1 item
  shift
  for item in "$@"; do
    [[ "$item" != "$wanted" ]] || return 0
  done
  return 1
}

# dockListWithItem <items> <item> <earlier items>: prints the items (one a line,
# as dockListLines prints them) with the item added. Where the earlier items hold
# it, it goes right after the nearest of its earlier predecessors that is
# still there, or else right before the nearest successor; otherwise, and
# when none of its neighbours is left, at the end.
dockListWithItem() {
  local item=$2 i at=-1 pos
  local -a now=() before=()
  [[ -z "$1" ]] || mapfile -t now <<<"$1"
  [[ -z "$3" ]] || mapfile -t before <<<"$3"
  for ((pos = 0; pos < ${#before[@]}; pos++)); do
    [[ "${before[pos]}" != "$item" ]] || break
  done
  if ((pos < ${#before[@]})); then
    for ((i = pos - 1; i >= 0 && at < 0; i--)); do
      at=$(dockListIndex "${before[i]}" "${now[@]}")
      ((at < 0)) || at=$((at + 1))
    done
    for ((i = pos + 1; i < ${#before[@]} && at < 0; i++)); do
      at=$(dockListIndex "${before[i]}" "${now[@]}")
    done
  fi
  ((at >= 0)) || at=${#now[@]}
  if ((${#now[@]} > 0)); then
    printf '%s\n' "${now[@]:0:at}" "$item" "${now[@]:at}"
  else
    printf '%s\n' "$item"
  fi
}

# dockListIndex <item> <items>...: prints the index of the item's first
# occurrence among the items, -1 when it is not there.
dockListIndex() {
  local item=$1 i
  shift
  for ((i = 1; i <= $#; i++)); do
    if [[ "${!i}" == "$item" ]]; then
      printf '%s\n' "$((i - 1))"
      return 0
    fi
  done
  printf '%s\n' -1
}

# dockListTextOf <variable> <item>...: sets the variable to the items (as
# GsettingsStringsRead gives them) as GVariant prints a list of strings.
dockListTextOf() {
  local dock_list="" dock_item
  for dock_item in "${@:2}"; do
    [[ -n "$dock_item" ]] || continue
    dock_list+=${dock_list:+, }$dock_item
  done
  if [[ -n "$dock_list" ]]; then
    printf -v "$1" '[%s]' "$dock_list"
  else
    printf -v "$1" '%s' "@as []"
  fi
}

# dockStoreList <schema> <key> <items>: stores items, one a line as
# dockListLines prints them, as the key's list; 1 when gsettings refuses it.
dockStoreList() {
  local -a lines=()
  [[ -z "$3" ]] || mapfile -t lines <<<"$3"
  dockStoreItems "$1" "$2" "${lines[@]}"
}

# dockStoreItems <schema> <key> <item>...: stores the items (as
# GsettingsStringsRead gives them) as the key's list; 1 when gsettings refuses it.
dockStoreItems() {
  local text
  dockListTextOf text "${@:3}"
  gsettings set "$1" "$2" "$text" >/dev/null 2>&1
}
