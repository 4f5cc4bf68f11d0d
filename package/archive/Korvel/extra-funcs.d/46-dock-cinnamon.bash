# shellcheck shell=bash
#
# The dock backend of Cinnamon's panel: the grouped window list applet
# (grouped-window-list@cinnamon.org) and its pinned apps, by desktop file
# name (its setting "pinned-apps"), changed inside the running Cinnamon
# through its own call on the session bus (org.Cinnamon Eval), with the
# applet's own settings: the applet stores them in its settings file and
# shows them at once. The applet reads that file only when it starts, and
# writes its list from memory whenever the user pins something: an edit of
# the file beside a running Cinnamon would neither show nor last, so the
# file is never touched, and without Cinnamon on the bus (DockChoose asks)
# nothing is pinned. The menu's favourites (org.cinnamon favorite-apps) are
# a list of the user's own in another place, which the install leaves
# alone.
#
# Offers: dockCinnamonPinned, dockCinnamonFavorites, dockCinnamonPin,
#   dockCinnamonUnpin, dockCinnamonUnpinStart (see dock).
# Globals: none.
# Needs: dock-lists (dockJson*, dockListWithItem), dock-script; gdbus, jq.

# dockCinnamonPinned <desktop-file-name>: 0 when a window list of the panels
# holds the icon among its pinned apps.
dockCinnamonPinned() {
  local name answer
  dockScriptLiteralOf name "$(dockCinnamonNameJsonOf "$1")" || return 1
  dockCinnamonRun answer "korvelPinned($name)" || return 1
  [[ $answer == true ]]
}

# dockCinnamonFavorites: prints the pinned apps of the first window list as a
# JSON array (one line), the form dockCinnamonPin takes back; nothing
# without a window list.
dockCinnamonFavorites() {
  local answer
  dockCinnamonRun answer "korvelFavorites()" || return 0
  [[ $answer == "null" ]] || printf '%s\n' "$answer"
}

# dockCinnamonPin <desktop-file-name> <earlier favourites>: adds the icon to
# the pinned apps of the first window list, unless it is there: where the
# earlier list (dockCinnamonFavorites) had it, or else after the user's
# apps. With no window list there is nothing to pin to, which is no
# refusal; 1 when Cinnamon refused it.
dockCinnamonPin() {
  local now placed list name answer
  now=$(dockCinnamonFavorites)
  [[ -n $now ]] || return 0
  dockJsonListWithItem placed "$now" "$1" "$2" || return 1
  [[ -n $placed ]] || return 0
  dockScriptLiteralOf list "$placed" || return 1
  dockScriptLiteralOf name "$(dockCinnamonNameJsonOf "$1")" || return 1
  dockCinnamonRun answer "korvelPin($list, $name)" || return 1
  [[ $answer == true ]]
}

# dockCinnamonUnpin <desktop-file-name>: drops the icon from every window
# list's pinned apps, every other app in its order. A user who had the
# applet's default list has it again: the setting then holds the default's
# items, as it did before. 1 when Cinnamon refused it.
dockCinnamonUnpin() {
  local name answer
  dockScriptLiteralOf name "$(dockCinnamonNameJsonOf "$1")" || return 1
  dockCinnamonRun answer "korvelUnpin($name)" || return 1
  [[ $answer == true ]]
}

# dockCinnamonUnpinStart <desktop-file-name>: the unpin is one call, which
# has returned once Cinnamon stored it: it is done here, before the caller
# goes on (and removes the jq it needs), and no job is started.
dockCinnamonUnpinStart() {
  dockCinnamonUnpin "$1" || true
}

# dockCinnamonNameJsonOf <desktop-file-name>: prints the name as JSON text;
# nothing without jq.
dockCinnamonNameJsonOf() {
  local item
  dockJsonItemOf item "$1" || return 0
  printf '%s\n' "$item"
}

# dockCinnamonRun <variable> <call>: runs in Cinnamon the library's script
# of the window lists (dock.d/cinnamon.js) and then the call of one of its
# operations, whose arguments are JSON literals (dockScriptLiteralOf), and
# sets the variable to the JSON of the value the call returned; 1 when
# Cinnamon did not run it or its value is no such answer.
dockCinnamonRun() {
  local answer_js program reply encoded
  dockScriptAnswerJsInto answer_js || return 1
  dockScriptProgramInto program cinnamon || return 1
  dockScriptCall reply org.Cinnamon /org/Cinnamon org.Cinnamon.Eval "$answer_js
$program
korvelAnswer($2)" || return 1
  # Eval answers (true, 'JSON of the value'); the value is a string of the
  # answer's characters alone.
  [[ $reply =~ ^\(true,\ \'\"([A-Za-z0-9._~%-]*)\"\'\)$ ]] || return 1
  encoded=${BASH_REMATCH[1]}
  dockScriptAnswerInto "$1" "$encoded"
}
