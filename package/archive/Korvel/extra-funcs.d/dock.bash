# shellcheck shell=bash
#
# The pin: the Unity launcher's favourites or GNOME Shell's dash.
#
# Offers: UnityLauncherIconIsPinned, UnityLauncherFavorites,
#   UnityLauncherIconPin, UnityLauncherIconUnpin, UnityLauncherIconUnpinStart.
# Needs: common (GsettingsStringsRead); gdbus, gsettings, grep, timeout,
#   sleep.

# The dock, Compiz and Firefox functions are best effort: the Unity launcher, GNOME Shell, Compiz and
# Firefox may all be missing, and none of that stops a caller (not even under
# set -e or set -u); only UnityLauncherIconIsPinned answers anything. A dock
# or Compiz that is there but refuses the change makes UnityLauncherIconPin
# or CompizSettingsFix return 1, so that install can name the step.
#
# The three launcher functions speak to the Unity launcher when one answers on
# the session bus. Without one, GNOME Shell's dash (and Ubuntu's dock, which
# shows the same list) is served when its schema is installed: it keeps its
# pins in the key favorite-apps, by desktop file name. Other docks keep theirs
# in files or settings of their own that no other program is meant to edit,
# so they get nothing.

# UnityLauncherIconIsPinned <desktop-file-name>: prints "0" when the Unity
# launcher, or else the dash, holds the icon among its favourites, "1"
# otherwise.
UnityLauncherIconIsPinned() {
  if [[ -z "${1:-}" ]]; then
    printf '1\n'
    return 0
  fi
  local favorites
  if favorites=$(dockDashFavorites); then
    if dockDashHolds "$favorites" "$1"; then
      printf '0\n'
    else
      printf '1\n'
    fi
    return 0
  fi
  # Without the Unity schema this prints nothing, which reads as "not pinned".
  favorites=$(gsettings get com.canonical.Unity.Launcher favorites 2>/dev/null) || true
  # The quotes make only a whole list item match, not one that merely
  # contains the name.
  if grep -q -e "'application://${1}'" <<<"$favorites"; then
    printf '0\n'
  else
    printf '1\n'
  fi
  return 0
}

# UnityLauncherFavorites: prints the favourites of the launcher in use, the
# Unity launcher's or else the dash's, as gsettings shows them (one line);
# nothing without either. install keeps them from before the earlier
# uninstaller unpins the icon, so that pinning it again puts it back in its
# place instead of at the end.
UnityLauncherFavorites() {
  local favorites
  if favorites=$(dockDashFavorites); then
    printf '%s\n' "$favorites"
    return 0
  fi
  gsettings get com.canonical.Unity.Launcher favorites 2>/dev/null || true
  return 0
}

# UnityLauncherIconPin <desktop-file-name> [<earlier favourites>]: asks the
# Unity launcher to make the icon a favourite, or else adds it to the dash
# once. Where the earlier favourites (as UnityLauncherFavorites printed them)
# held the icon, it goes back between the same neighbours; otherwise after
# the user's items.
UnityLauncherIconPin() {
  [[ -n "${1:-}" ]] || return 0
  local favorites refused=0
  if dockUnityAnswers; then
    dockUnityCall "$1" true || refused=1
    # Gives the launcher time to store the change before anything looks at
    # the favourites again. The dash needs none: gsettings returns once the
    # value is stored; and without a launcher no call is made to wait for.
    sleep 1 || true
    dockUnityRestorePlace "$1" "${2:-}"
    return "$refused"
  fi
  # Neither the launcher nor the dash: no dock to pin to.
  favorites=$(gsettings get org.gnome.shell favorite-apps 2>/dev/null) || return 0
  dockDashPin "$favorites" "$1" "${2:-}" || return 1
  return 0
}

# UnityLauncherIconUnpin <desktop-file-name>: asks the Unity launcher to drop
# the icon from its favourites, or else drops it from the dash.
UnityLauncherIconUnpin() {
  local job
  UnityLauncherIconUnpinStart job "${1:-}"
  [[ -z $job ]] || wait "$job" || true
  return 0
}

# UnityLauncherIconUnpinStart <var> <desktop-file-name>: UnityLauncherIconUnpin
# for a caller with other work to do meanwhile. It returns once the Unity
# launcher has answered, leaving the second's pause to a background job;
# the dash's change, which needs no pause, runs in the background whole.
# Sets <var> to that job's PID, for the caller to wait for, or to nothing
# when there is no job. The launcher's call comes first, alone, because the
# pause only begins with its answer: beside other work the call would wait
# for the processors, and the pause with it.
UnityLauncherIconUnpinStart() {
  printf -v "$1" '%s' ""
  [[ -n "${2:-}" ]] || return 0
  if dockUnityAnswers; then
    dockUnityCall "$2" false || true
    { sleep 1 || true; } &
  else
    dockDashUnpinStored "$2" &
  fi
  printf -v "$1" '%s' "$!"
}

# dockUnityCall <desktop-file-name> <true|false>: asks the Unity launcher to
# make the icon a favourite (true) or to drop it (false); 1 when the call
# failed or was refused.
dockUnityCall() {
  gdbus call --session --dest com.canonical.Unity.Launcher \
    --object-path /com/canonical/Unity/Launcher \
    --method com.canonical.Unity.Launcher.UpdateLauncherIconFavoriteState \
    "application://${1}" "$2" >/dev/null 2>&1
}

# dockDashUnpinStored <desktop-file-name>: drops the icon from the dash's
# stored favourites, where GNOME Shell's schema is installed.
dockDashUnpinStored() {
  local favorites
  favorites=$(gsettings get org.gnome.shell favorite-apps 2>/dev/null) || return 0
  dockDashUnpin "$favorites" "$1" || true
  return 0
}

# dockUnityRestorePlace <desktop-file-name> <earlier favourites>: the Unity
# launcher's call has no position and appends a new favourite; when the
# earlier favourites held the icon somewhere else, the launcher's own key is
# written with the icon moved back there. The launcher follows changes of
# that key, as it does for any settings tool; every other item keeps its
# place.
dockUnityRestorePlace() {
  local wanted earlier items others placed
  earlier=$(dockDashItems "$2") || return 0
  dockDashItemInto wanted "application://$1"
  grep -q -x -F -e "$wanted" <<<"$earlier" || return 0
  items=$(dockDashItems "$(gsettings get com.canonical.Unity.Launcher favorites 2>/dev/null)") || return 0
  grep -q -x -F -e "$wanted" <<<"$items" || return 0
  others=$(grep -v -x -F -e "$wanted" <<<"$items") || true
  placed=$(dockListWithItem "$others" "$wanted" "$earlier")
  [[ "$placed" != "$items" ]] || return 0
  dockStoreList com.canonical.Unity.Launcher favorites "$placed" || true
}

# dockUnityAnswers: 0 when a Unity launcher owns its name on the session
# bus. Only the bus daemon is asked, so nothing gets activated, and the
# timeout bounds a bus that does not answer.
dockUnityAnswers() {
  local reply
  reply=$(gdbus call --session --timeout 3 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    com.canonical.Unity.Launcher 2>/dev/null) || return 1
  [[ "$reply" == "(true,)" ]]
}

# dockDashFavorites: prints GNOME Shell's favorite-apps, as gsettings shows it,
# when no Unity launcher answers and the schema is installed; else fails.
dockDashFavorites() {
  ! dockUnityAnswers || return 1
  gsettings get org.gnome.shell favorite-apps 2>/dev/null
}

# dockDashItems <list>: prints the items of the list (GsettingsStringsRead), one a
# line. Fails on anything but a list of strings.
dockDashItems() {
  local -a items
  GsettingsStringsRead items "$1" || return 1
  ((${#items[@]} == 0)) || printf '%s\n' "${items[@]}"
}

# dockDashItemInto <variable> <desktop-file-name>: sets the variable to the name
# as GVariant prints it in a list. Desktop file names hold no quote, so
# single quotes are its form.
dockDashItemInto() {
  local dock_name=${2//\\/\\\\}
  printf -v "$1" "'%s'" "${dock_name//\'/\\\'}"
}

# dockItemsHold <item>: 0 when the caller's `items` hold the item.
dockItemsHold() {
  local item
  for item in "${items[@]}"; do
    [[ "$item" != "$1" ]] || return 0
  done
  return 1
}

# dockDashHolds <list> <desktop-file-name>: 0 when the name is an item of the list.
dockDashHolds() {
  local -a items
  local wanted
  GsettingsStringsRead items "$1" || return 1
  dockDashItemInto wanted "$2"
  dockItemsHold "$wanted"
}

# dockDashPin <list> <desktop-file-name> <earlier list>: adds the name, unless it
# is there already: where the earlier list had it, or else after the user's
# items.
dockDashPin() {
  local -a items
  local wanted listed earlier
  GsettingsStringsRead items "$1" || return 0
  dockDashItemInto wanted "$2"
  ! dockItemsHold "$wanted" || return 0
  printf -v listed '%s\n' "${items[@]}"
  earlier=$(dockDashItems "$3") || earlier=""
  dockStoreList org.gnome.shell favorite-apps "$(dockListWithItem "${listed%$'\n'}" "$wanted" "$earlier")"
}

# dockDashUnpin <list> <desktop-file-name>: drops every item of that name and
# keeps the others in their order. An unchanged list is not written again.
# A list that is then the schema's default is not kept as the user's own
# value: the key is reset, so that the user gets their distribution's
# defaults again as they change.
dockDashUnpin() {
  local -a items kept=()
  local wanted item dropped=no default text
  GsettingsStringsRead items "$1" || return 0
  dockDashItemInto wanted "$2"
  for item in "${items[@]}"; do
    if [[ "$item" == "$wanted" ]]; then
      dropped=yes
    else
      kept+=("$item")
    fi
  done
  [[ $dropped == yes ]] || return 0
  # The memory backend holds no user values: it shows the default.
  default=$(GSETTINGS_BACKEND=memory gsettings get org.gnome.shell favorite-apps 2>/dev/null) || default=""
  dockListTextOf text "${kept[@]}"
  if [[ -n "$default" && "$text" == "$default" ]]; then
    gsettings reset org.gnome.shell favorite-apps >/dev/null 2>&1 || true
    return 0
  fi
  dockStoreItems org.gnome.shell favorite-apps "${kept[@]}" || true
}

# dockListWithItem <items> <item> <earlier items>: prints the items (one a line,
# as dockDashItems prints them) with the item added. Where the earlier items hold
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
# dockDashItems prints them, as the key's list; 1 when gsettings refuses it.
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
