# shellcheck shell=bash
#
# The pin: read before the earlier uninstaller unpins the icon, put back
# unless the user unpinned it and asked that to be respected.
#
# Offers: readPinState, pinUnlessUnpinned, waitForPin.
# Globals: LAUNCHER_ICON_PINNED, LAUNCHER_FAVORITES (read by readPinState),
#   RESPECT_UNITY_LAUNCHER, SKIPPED_STEPS.
# Needs: the library's dock (DockChoose, UnityLauncherIconIsPinned,
#   UnityLauncherFavorites, UnityLauncherIconPin) and jobs.

# readPinState: reads whether the icon is pinned, and the favourites as they
# are, before the earlier uninstaller runs: it always unpins the icon. The
# favourites let the pin go back to its place among them. The dock is chosen
# here, in install's own shell, so that these reads and the pin's job use
# that one choice; made inside a substitution, each would ask again.
readPinState() {
  DockChoose
  LAUNCHER_ICON_PINNED=$(UnityLauncherIconIsPinned "$DESKTOP_FILE")
  LAUNCHER_FAVORITES=$(UnityLauncherFavorites)
}

# pinWanted <marker file> <pinned before> <respect-unity-launcher>: 0 when the
# icon is to be pinned: always, unless an earlier install pinned it (the
# marker is there), the user has unpinned it since ("pinned before" is not
# 0, the answer of UnityLauncherIconIsPinned for a pinned icon) and the words
# asked to respect that (1).
pinWanted() {
  [[ ! -e $1 ]] || [[ $2 == "0" ]] || (($3 == 0))
}

# pinUnlessUnpinned: pins the icon in the background where pinWanted says so,
# and leaves the marker that an install pinned it. The wait for the font
# cache and the start go on meanwhile: neither needs the pin. Where no dock
# serves the session (Xfce, MATE), there is no pin, so no marker either: it
# would tell a later install on a desktop with a dock that the user had
# taken the pin away.
pinUnlessUnpinned() {
  local marker="${HOME}/${SETTINGS_DIR}/launcher"
  DockChoose
  # shellcheck disable=SC2154 # set by the library's DockChoose
  [[ $dockBackend != none ]] || return 0
  pinWanted "$marker" "$LAUNCHER_ICON_PINNED" "$RESPECT_UNITY_LAUNCHER" || return 0
  pinInBackground
  touch -- "$marker"
}

# pinInBackground: pins the application in the background: the Unity
# launcher's call is followed by a pause of a second that the rest of the
# install need not wait for. waitForPin waits for it.
pinInBackground() {
  JobStart pin UnityLauncherIconPin "$DESKTOP_FILE" "$LAUNCHER_FAVORITES"
}

# waitForPin: waits for the pin, if it was started; when it failed, the pin
# joins the skipped steps.
waitForPin() {
  JobWait pin || SKIPPED_STEPS+=("the pin in the dock")
}
