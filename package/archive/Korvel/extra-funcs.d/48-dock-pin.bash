# shellcheck shell=bash
#
# The pin: read before the earlier uninstaller unpins the icon, put back
# unless the user unpinned it and asked that to be respected, taken out by
# the uninstall; and the Compiz setting, written in a background job of its
# own before the pin.
#
# Offers: DockStateRead, DockStateWait, DockSettingsStart, DockInstall,
#   DockWait, DockUndo, DockRemove.
# Globals: LAUNCHER_ICON_PINNED, LAUNCHER_FAVORITES (the state read, set by
#   DockStateWait, which also sets dock's dockBackend and dockBackendBus) and
#   dockPinStateFd (its reads until then), set when called: reading the
#   library defines none of them.
# Needs: dock (DockChoose, UnityLauncherIconIsPinned, UnityLauncherFavorites,
#   UnityLauncherIconPin, UnityLauncherIconUnpinStart; dockBackend), compiz
#   (CompizSettingsFix), jobs; touch.

# DockStateRead: starts reading whether the icon is pinned, and the
# favourites as they are, in the background; DockStateWait takes the
# answers, before the earlier uninstaller runs (it always unpins the icon),
# or, where none runs, only at the pin, so that the dock's answers come
# beside the copy. The favourites let the pin go back to its place among
# them. The dock is chosen in the same background reads, which hand the
# choice back first: DockStateWait adopts it in the caller's own shell, so
# that the pin's job uses that one choice; made in a job of its own, each
# would ask again. The dash's list, read to learn whether its schema is
# installed, answers both questions: one process where three would read it.
DockStateRead() {
  exec {dockPinStateFd}< <(
    unset -v dockDashSeen
    DockChoose
    printf '%s\0' "$dockBackend"
    if [[ $dockBackend == dash && -n ${dockDashSeen-} ]]; then
      if dockListHolds "$dockDashSeen" "$DESKTOP_FILE"; then printf '0\n\0'; else printf '1\n\0'; fi
      printf '%s\n' "$dockDashSeen"
    else
      UnityLauncherIconIsPinned "$DESKTOP_FILE"
      printf '\0'
      UnityLauncherFavorites
    fi
  )
}

# DockStateWait: sets LAUNCHER_ICON_PINNED and LAUNCHER_FAVORITES from the
# reads DockStateRead started, once, each as a command substitution would
# give it (without the line feeds it ends with), and takes the dock they
# chose for this session's bus.
DockStateWait() {
  local backend=""
  [[ -n ${dockPinStateFd-} ]] || return 0
  IFS= read -r -d '' -u "$dockPinStateFd" backend || :
  IFS= read -r -d '' -u "$dockPinStateFd" LAUNCHER_ICON_PINNED || :
  IFS= read -r -d '' -u "$dockPinStateFd" LAUNCHER_FAVORITES || :
  exec {dockPinStateFd}<&-
  dockPinStateFd=""
  while [[ $LAUNCHER_ICON_PINNED == *$'\n' ]]; do LAUNCHER_ICON_PINNED=${LAUNCHER_ICON_PINNED%$'\n'}; done
  while [[ $LAUNCHER_FAVORITES == *$'\n' ]]; do LAUNCHER_FAVORITES=${LAUNCHER_FAVORITES%$'\n'}; done
  case $backend in
    unity | dash | plasma | cinnamon | none)
      dockBackend=$backend
      # shellcheck disable=SC2034 # read by DockChoose
      dockBackendBus=${DBUS_SESSION_BUS_ADDRESS-}
      ;;
  esac
}

# dockPinWanted <marker file> <pinned before> <respect-unity-launcher>: 0 when
# the icon is to be pinned: always, unless an earlier install pinned it (the
# marker is there), the user has unpinned it since ("pinned before" is not
# 0, the answer of UnityLauncherIconIsPinned for a pinned icon) and the words
# asked to respect that (1).
dockPinWanted() {
  [[ ! -e $1 ]] || [[ $2 == "0" ]] || (($3 == 0))
}

# DockSettingsStart: starts the Compiz setting as the job "compiz": Compiz's
# ignoring of size hints turned off, which maximised windows would otherwise
# do to the application. It needs nothing of the install, but runs only
# once the earlier installation is gone, whose uninstaller writes the dock's
# settings, and beside the menu entry, so that the pin finds it done.
DockSettingsStart() {
  JobStart compiz CompizSettingsFix
}

# DockInstall <respect-unity-launcher>: takes the Compiz setting's outcome,
# then starts the job of the pin where dockPinWanted says so; and leaves the
# marker that an install pinned it (~/.korvel/launcher). It needs the menu
# entry and the application's own icon in place (a dock shows both),
# nothing else: the font cache, the other icons and the start go on
# meanwhile, beside the Unity launcher's pause of a second after its call.
# The two settings are written one after the other, not side by side: where
# settings live in a key file (GLib's keyfile backend), two processes
# writing settings at once can each write the file over the other's change,
# and the Unity launcher writes its favourites during its pause.
# Where no dock serves the session (Xfce, MATE), there is no pin, so no
# marker either: it would tell a later install on a desktop with a dock that
# the user had taken the pin away.
DockInstall() {
  local marker="${HOME}/${SETTINGS_DIR}/launcher" pin=no compiz=0
  JobWait compiz || compiz=2
  DockStateWait
  DockChoose
  # shellcheck disable=SC2154 # set by DockChoose
  if [[ $dockBackend != none ]] &&
    dockPinWanted "$marker" "$LAUNCHER_ICON_PINNED" "$1"; then
    pin=yes
  fi
  JobStart pin dockPinAfterSettings "$pin" "$compiz"
  [[ $pin == no ]] || touch -- "$marker"
}

# dockPinAfterSettings <pin yes|no> <Compiz status>: pins the application
# when asked. The status tells which failed: 1 the pin, 2 the Compiz setting
# (its status given as 2), 3 both.
dockPinAfterSettings() {
  local status=$2
  if [[ $1 == yes ]]; then
    UnityLauncherIconPin "$DESKTOP_FILE" "$LAUNCHER_FAVORITES" || status=$((status | 1))
  fi
  return "$status"
}

# DockWait <array variable>: waits for the job of the settings, if it was
# started. 1, with the array set to the steps that failed as the install's
# warning names them (the pin, the Compiz setting; both when the job ended
# otherwise).
DockWait() {
  local status=0
  local -n dockWaitFailed=$1
  JobWait pin || status=$?
  dockWaitFailed=()
  ((status == 0 || status == 2)) || dockWaitFailed+=("the pin in the dock")
  ((status == 0 || status == 1)) || dockWaitFailed+=("the Compiz setting for maximised windows")
  ((status == 0))
}

# DockUndo: what a failed install takes back of the pin itself: only its
# jobs, which end first; the uninstaller it copied takes the pin out
# (DockRemove).
DockUndo() {
  JobWait compiz || :
  JobWait pin || :
}

# DockRemove: the uninstall's unpin (UnityLauncherIconUnpinStart): the
# caller waits for the job "unpin" before it ends, so that an install after
# it finds the icon unpinned.
DockRemove() {
  UnityLauncherIconUnpinStart "$DESKTOP_FILE"
}
