# shellcheck shell=bash
#
# The dock backend of GNOME Shell's dash, which Ubuntu's dock shows too: its
# pins are the settings key org.gnome.shell favorite-apps, by desktop file
# name, which the shell follows as it changes.
#
# Offers: dockDashPresent, dockDashPinned, dockDashFavorites, dockDashPin,
#   dockDashUnpin, dockDashUnpinStart (see dock).
# Globals: dockDashSeen (the list dockDashPresent read), set when called.
# Needs: common (GsettingsStringsRead), dock-lists (dockList*, dockStore*), jobs
#   (JobStart); gsettings.

# dockDashPresent: 0 when GNOME Shell's schema is installed (DockChoose weighs
# it); dockDashSeen keeps the list it read, for a caller that asks for it
# at once (DockStateRead).
dockDashPresent() {
  # shellcheck disable=SC2034 # read by DockStateRead
  dockDashSeen=$(gsettings get org.gnome.shell favorite-apps 2>/dev/null)
}

# dockDashPinned <desktop-file-name>: 0 when the dash holds the name as a
# whole item.
dockDashPinned() {
  local favorites
  favorites=$(gsettings get org.gnome.shell favorite-apps 2>/dev/null) || return 1
  dockListHolds "$favorites" "$1"
}

# dockDashFavorites: prints the dash's favourites as gsettings shows them.
dockDashFavorites() {
  gsettings get org.gnome.shell favorite-apps 2>/dev/null || true
}

# dockDashPin <desktop-file-name> <earlier favourites>: adds the name, unless
# it is there already: where the earlier list had it, or else after the
# user's items. gsettings returns once the value is stored: no pause follows.
dockDashPin() {
  local -a items
  local favorites wanted listed earlier
  favorites=$(gsettings get org.gnome.shell favorite-apps 2>/dev/null) || return 0
  GsettingsStringsRead items "$favorites" || return 0
  dockListItemInto wanted "$1"
  ! dockItemsHold "$wanted" "${items[@]}" || return 0
  printf -v listed '%s\n' "${items[@]}"
  earlier=$(dockListLines "$2") || earlier=""
  dockStoreList org.gnome.shell favorite-apps "$(dockListWithItem "${listed%$'\n'}" "$wanted" "$earlier")"
}

# dockDashUnpin <desktop-file-name>: drops every item of that name and keeps
# the others in their order. An unchanged list is not written again. A list
# that is then the schema's default is not kept as the user's own value: the
# key is reset, so that the user gets their distribution's defaults again as
# they change.
dockDashUnpin() {
  local -a items kept=()
  local favorites wanted item dropped=no default text
  favorites=$(gsettings get org.gnome.shell favorite-apps 2>/dev/null) || return 0
  GsettingsStringsRead items "$favorites" || return 0
  dockListItemInto wanted "$1"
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

# dockDashUnpinStart <desktop-file-name>: the whole change as the job
# "unpin": it needs no pause, and its processes run beside the caller's.
dockDashUnpinStart() {
  JobStart unpin dockDashUnpin "$1"
}
