# shellcheck shell=bash
#
# The pin: read before the earlier uninstaller unpins the icon, put back
# unless the user unpinned it and asked that to be respected; and the Compiz
# setting, written in the same background job just before it.
#
# Offers: readPinState, waitForPinState, pinUnlessUnpinned, waitForPin.
# Globals: LAUNCHER_ICON_PINNED, LAUNCHER_FAVORITES (read by readPinState),
#   PIN_STATE_FD (its reads, until waitForPinState),
#   RESPECT_UNITY_LAUNCHER, SKIPPED_STEPS.
# Needs: the library's dock (DockChoose, UnityLauncherIconIsPinned,
#   UnityLauncherFavorites, UnityLauncherIconPin), compiz
#   (CompizSettingsFix) and jobs.

# readPinState: starts reading whether the icon is pinned, and the
# favourites as they are, in the background; waitForPinState takes the
# answers, before the earlier uninstaller runs (it always unpins the icon),
# or, where none runs, only at the pin, so that the dock's answers come
# beside the copy. The favourites let the pin go back to its place among
# them. The dock is chosen here, in install's own shell, so that these reads
# and the pin's job use that one choice; made in the background, each would
# ask again.
readPinState() {
  DockChoose
  exec {PIN_STATE_FD}< <(
    UnityLauncherIconIsPinned "$DESKTOP_FILE"
    printf '\0'
    UnityLauncherFavorites
  )
}

# waitForPinState: sets LAUNCHER_ICON_PINNED and LAUNCHER_FAVORITES from the
# reads readPinState started, once, each as a command substitution would
# give it (without the line feeds it ends with).
waitForPinState() {
  [[ -n ${PIN_STATE_FD-} ]] || return 0
  IFS= read -r -d '' -u "$PIN_STATE_FD" LAUNCHER_ICON_PINNED || :
  IFS= read -r -d '' -u "$PIN_STATE_FD" LAUNCHER_FAVORITES || :
  exec {PIN_STATE_FD}<&-
  PIN_STATE_FD=""
  while [[ $LAUNCHER_ICON_PINNED == *$'\n' ]]; do LAUNCHER_ICON_PINNED=${LAUNCHER_ICON_PINNED%$'\n'}; done
  while [[ $LAUNCHER_FAVORITES == *$'\n' ]]; do LAUNCHER_FAVORITES=${LAUNCHER_FAVORITES%$'\n'}; done
}

# pinWanted <marker file> <pinned before> <respect-unity-launcher>: 0 when the
# icon is to be pinned: always, unless an earlier install pinned it (the
# marker is there), the user has unpinned it since ("pinned before" is not
# 0, the answer of UnityLauncherIconIsPinned for a pinned icon) and the words
# asked to respect that (1).
pinWanted() {
  [[ ! -e $1 ]] || [[ $2 == "0" ]] || (($3 == 0))
}

# pinUnlessUnpinned: starts the job of the settings: the Compiz setting, then
# the pin where pinWanted says so; and leaves the marker that an install
# pinned it. It needs the menu entry and the application's own icon in place
# (a dock shows both), nothing else: the font cache, the other icons and the
# start go on meanwhile, beside the Unity launcher's pause of a second after
# its call. Where no dock serves the session (Xfce, MATE), there is no pin,
# so no marker either: it would tell a later install on a desktop with a
# dock that the user had taken the pin away.
pinUnlessUnpinned() {
  local marker="${HOME}/${SETTINGS_DIR}/launcher" pin=no
  waitForPinState
  DockChoose
  # shellcheck disable=SC2154 # set by the library's DockChoose
  if [[ $dockBackend != none ]] &&
    pinWanted "$marker" "$LAUNCHER_ICON_PINNED" "$RESPECT_UNITY_LAUNCHER"; then
    pin=yes
  fi
  JobStart pin settingsAndPin "$pin"
  [[ $pin == no ]] || touch -- "$marker"
}

# settingsAndPin <pin yes|no>: turns off Compiz's ignoring of size hints,
# which maximised windows would otherwise do to the application, then pins
# the application when asked. One after the other, not side by side: where
# settings live in a key file (GLib's keyfile backend), two processes
# writing settings at once can each write the file over the other's change,
# and the Unity launcher writes its favourites during its pause. The status
# tells which failed: 1 the pin, 2 the Compiz setting, 3 both.
settingsAndPin() {
  local status=0
  CompizSettingsFix || status=2
  if [[ $1 == yes ]]; then
    UnityLauncherIconPin "$DESKTOP_FILE" "$LAUNCHER_FAVORITES" || status=$((status | 1))
  fi
  return "$status"
}

# waitForPin: waits for the job of the settings, if it was started; the pin
# and the Compiz setting, when they failed, join the skipped steps (both
# when the job ended otherwise).
waitForPin() {
  local status=0
  JobWait pin || status=$?
  ((status == 0 || status == 2)) || SKIPPED_STEPS+=("the pin in the dock")
  ((status == 0 || status == 1)) || SKIPPED_STEPS+=("the Compiz setting for maximised windows")
}
