# shellcheck shell=bash
#
# The places in a home that the package knows by name besides its own
# directory: the XDG base directories as their rules define them, and where
# the browsers keep their profiles and look for native-messaging hosts. The
# library reads them, and the uninstall too (the package ships this module
# joined into both; package/stage), so that it removes the browsers' files
# also without its library.
#
# Offers: placesXdgBaseDirInto, placesMozillaRoots, PlacesBrowserHostDirs.
# Globals: none.
# Needs: nothing.

# placesXdgBaseDirInto <variable> <XDG variable name> <default>: sets the variable to
# the XDG variable's value when that is an absolute path, else to the
# default: the library's own places follow the rules also for a caller that
# did not drop the relative ones.
placesXdgBaseDirInto() {
  local value=${!2-}
  [[ $value == /* ]] || value=$3
  printf -v "$1" '%s' "$value"
}

# placesMozillaRoots <array variable>: sets the array to the directories in
# which Firefox builds keep their own: the classic ~/.mozilla; the XDG one,
# which current Firefox uses in a home that never had the classic one; the
# snap's (Ubuntu's default Firefox); and the Flatpak's, in both layouts. Each
# holds "firefox" with profiles.ini and "native-messaging-hosts".
placesMozillaRoots() {
  local -n mozilla_roots_of=$1
  local home=${HOME:-} config
  placesXdgBaseDirInto config XDG_CONFIG_HOME "$home/.config"
  # shellcheck disable=SC2034 # the caller's array, by its name
  mozilla_roots_of=("$home/.mozilla" "$config/mozilla"
    "$home/snap/firefox/common/.mozilla" "$home/.var/app/org.mozilla.firefox/.mozilla"
    "$home/.var/app/org.mozilla.firefox/config/mozilla")
}

# PlacesBrowserHostDirs <array variable>: sets the array to every directory in
# which a browser of the user's looks for native-messaging hosts: Google
# Chrome's, Chromium's and, beside each of Firefox's places, Firefox's.
PlacesBrowserHostDirs() {
  local -n browser_host_dirs=$1
  local home=${HOME:-} root
  local -a roots=()
  placesMozillaRoots roots
  browser_host_dirs=("$home/.config/google-chrome/NativeMessagingHosts"
    "$home/.config/chromium/NativeMessagingHosts")
  for root in "${roots[@]}"; do
    browser_host_dirs+=("$root/native-messaging-hosts")
  done
}
