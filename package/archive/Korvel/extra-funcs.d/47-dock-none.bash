# shellcheck shell=bash
#
# The dock backend where none of the other four serves the session (Xfce,
# MATE, or no desktop at all): nothing is pinned and nothing is
# changed, with no call and no pause. The menu entry is all such a desktop
# shows.
#
# Offers: dockNonePinned, dockNoneFavorites, dockNonePin, dockNoneUnpin,
#   dockNoneUnpinStart (see dock).
# Globals: none.
# Needs: nothing.

# dockNonePinned <desktop-file-name>: never pinned.
dockNonePinned() {
  return 1
}

# dockNoneFavorites: no list to print.
dockNoneFavorites() {
  return 0
}

# dockNonePin <desktop-file-name> <earlier favourites>: no dock to pin to,
# which is no refusal.
dockNonePin() {
  return 0
}

# dockNoneUnpin <desktop-file-name>: nothing to drop.
dockNoneUnpin() {
  return 0
}

# dockNoneUnpinStart <desktop-file-name>: no job to start; `JobWait unpin`
# finds none and returns 0.
dockNoneUnpinStart() {
  return 0
}
