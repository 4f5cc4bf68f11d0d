# shellcheck shell=bash
#
# The dock backend of the Unity launcher: its favourites are changed through
# its D-Bus call and read from its settings key (com.canonical.Unity.Launcher
# favorites, "application://" and the desktop file name).
#
# Offers: dockUnityPinned, dockUnityFavorites,
#   dockUnityPin, dockUnityUnpin, dockUnityUnpinStart (see dock).
# Globals: none.
# Needs: dock (dockBusNameOwned), dock-lists (dockList*, dockStoreList), jobs (JobStart); gdbus, gsettings,
#   grep, sleep.

# dockUnityPinned <desktop-file-name>: 0 when the launcher's favourites hold
# the icon as a whole item.
dockUnityPinned() {
  local favorites
  favorites=$(dockUnityFavorites)
  dockListHolds "$favorites" "application://$1"
}

# dockUnityFavorites: prints the launcher's favourites as gsettings shows
# them; nothing without its schema.
dockUnityFavorites() {
  gsettings get com.canonical.Unity.Launcher favorites 2>/dev/null || true
}

# dockUnityPin <desktop-file-name> <earlier favourites>: asks the launcher to
# make the icon a favourite, then puts it back in its earlier place; 1 when
# the launcher refused it.
dockUnityPin() {
  local refused=0
  dockUnityCall "$1" true || refused=1
  dockUnityPause
  dockUnityRestorePlace "$1" "$2"
  return "$refused"
}

# dockUnityUnpin <desktop-file-name>: asks the launcher to drop the icon, and
# gives it its pause; 1 when the launcher refused it.
dockUnityUnpin() {
  local refused=0
  dockUnityCall "$1" false || refused=1
  dockUnityPause
  return "$refused"
}

# dockUnityUnpinStart <desktop-file-name>: the launcher's call, then its pause
# as the job "unpin".
dockUnityUnpinStart() {
  dockUnityCall "$1" false || true
  JobStart unpin dockUnityPause
}

# dockUnityPause: gives the launcher time to store a change before anything
# looks at the favourites again. The dash needs none: gsettings returns once
# the value is stored.
dockUnityPause() {
  sleep 1 || true
}

# dockUnityCall <desktop-file-name> <true|false>: asks the Unity launcher to
# make the icon a favourite (true) or to drop it (false); 1 when the call
# failed or was refused, or no answer came within 10 s, the bound of the
# other docks' calls (gdbus would wait 25 s).
dockUnityCall() {
  gdbus call --session --timeout 10 --dest com.canonical.Unity.Launcher \
    --object-path /com/canonical/Unity/Launcher \
    --method com.canonical.Unity.Launcher.UpdateLauncherIconFavoriteState \
    "application://${1}" "$2" >/dev/null 2>&1
}

# dockUnityRestorePlace <desktop-file-name> <earlier favourites>: the Unity
# launcher's call has no position and appends a new favourite; when the
# earlier favourites held the icon somewhere else, the launcher's own key is
# written with the icon moved back there. The launcher follows changes of
# that key, as it does for any settings tool; every other item keeps its
# place.
dockUnityRestorePlace() {
  local wanted earlier items others placed
  earlier=$(dockListLines "$2") || return 0
  dockListItemInto wanted "application://$1"
  grep -q -x -F -e "$wanted" <<<"$earlier" || return 0
  items=$(dockListLines "$(dockUnityFavorites)") || return 0
  grep -q -x -F -e "$wanted" <<<"$items" || return 0
  others=$(grep -v -x -F -e "$wanted" <<<"$items") || true
  placed=$(dockListWithItem "$others" "$wanted" "$earlier")
  [[ "$placed" != "$items" ]] || return 0
  dockStoreList com.canonical.Unity.Launcher favorites "$placed" || true
}
