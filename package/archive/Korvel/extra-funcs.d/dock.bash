# shellcheck shell=bash
#
# The pin: the dock of the session, chosen once from the desktop that runs,
# and what every dock does with its list. Each dock is a backend of its own
# (dock-unity, dock-dash, dock-plasma, dock-cinnamon, dock-none), holding the
# same operations under its prefix; the public functions below call the
# chosen one's through dockCall.
#
# Offers: UnityLauncherIconIsPinned, UnityLauncherFavorites,
#   UnityLauncherIconPin, UnityLauncherIconUnpin, UnityLauncherIconUnpinStart,
#   DockChoose; for the backends: dockCall, dockBusNameOwned, the
#   dockList*/dockStore* helpers of gsettings' lists, the dockJson* helpers
#   of JSON lists and the dockScript* helpers of the desktop shells'
#   scripts.
# Globals: dockBackend (the chosen dock: unity, dash, plasma, cinnamon or
#   none) and dockBackendBus (the session bus it was chosen on), set by
#   DockChoose: reading the library defines neither.
# Needs: common (GsettingsStringsRead), jobs (JobStart, for the backends'
#   UnpinStart); gdbus, gsettings, jq (the one the package carries beside
#   the library, else the system's).

# The dock, Compiz and Firefox functions are best effort: the Unity launcher, GNOME Shell, Compiz and
# Firefox may all be missing, and none of that stops a caller (not even under
# set -e or set -u); only UnityLauncherIconIsPinned answers anything. A dock
# or Compiz that is there but refuses the change makes UnityLauncherIconPin
# or CompizSettingsFix return 1, so that install can name the step.
#
# A backend <name> is a module dock-<name>.bash defining, with the prefix
# dock<Name>:
#   Pinned <desktop-file>    0 when the dock holds the icon, 1 when not
#   Favorites                prints the dock's list in one line, in the form
#                            its Pin takes back (gsettings' text of a list,
#                            or a JSON array), nothing when it has none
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

# DockChoose: decides which dock serves this session, once, from the desktop
# that runs: the one XDG_CURRENT_DESKTOP names (dockDesktopNamedInto), its
# shell confirmed on the session bus, through which the pin goes: the Unity
# launcher for Unity, plasmashell for KDE Plasma, Cinnamon for Cinnamon's
# panel; GNOME Shell's dash for GNOME when its schema is installed (the
# shell follows the key, and reads it when it starts). Any other desktop
# named (Xfce, MATE, ...), or a shell that is not there, gets none: nothing
# is written, nothing claims a pin. A session
# that names no desktop (a terminal that lost the variable, a session
# started by hand) is asked on the bus which of those shells runs, in one
# question; where none does, the dash serves when GNOME Shell's schema is
# installed, as a shell started later reads it. So installed schemas decide
# only where neither the session nor the bus tells.
# The answer is kept in dockBackend. Asking takes a process or two, and
# neither the session's desktop nor the schemas change under an install, so
# it is asked again only on another session bus than before (a caller that
# moves to another desktop, as the tests do). A caller that reads answers
# through $(...) chooses first in its own shell: a choice made in the
# substitution is gone with it.
DockChoose() {
  if [[ -n ${dockBackend-} && ${dockBackendBus-} == "${DBUS_SESSION_BUS_ADDRESS-}" ]]; then
    return 0
  fi
  dockBackendBus=${DBUS_SESSION_BUS_ADDRESS-}
  local desktop=""
  if [[ -n ${XDG_CURRENT_DESKTOP-} ]]; then
    dockDesktopNamedInto desktop "$XDG_CURRENT_DESKTOP"
    case $desktop in
      unity) dockBusNameOwned com.canonical.Unity.Launcher || desktop=none ;;
      plasma) dockBusNameOwned org.kde.plasmashell || desktop=none ;;
      cinnamon) dockBusNameOwned org.Cinnamon || desktop=none ;;
      dash) dockDashPresent || desktop=none ;;
    esac
  else
    dockDesktopRunningInto desktop
    if [[ $desktop == none ]] && dockDashPresent; then
      desktop=dash
    fi
  fi
  dockBackend=$desktop
  return 0
}

# dockDesktopNamedInto <variable> <desktops>: sets the variable to the
# backend of the first desktop of the colon-separated list (as
# XDG_CURRENT_DESKTOP holds it, any case) that is known here: unity, plasma
# (KDE), cinnamon (X-Cinnamon), dash (GNOME and its classic session), or
# none for a desktop whose panel is not ours to change; a vendor's word
# before the desktop ("ubuntu:GNOME", "pop:GNOME") is passed over. A
# desktop on GNOME's base that names GNOME after itself (Budgie:GNOME,
# GNOME-Flashback:GNOME) has no dash: its own name comes first. Nothing
# known is none.
dockDesktopNamedInto() {
  local dock_word dock_choice=none
  local -a dock_words
  IFS=: read -r -a dock_words <<<"$2"
  for dock_word in "${dock_words[@]}"; do
    case ${dock_word,,} in
      unity) dock_choice=unity ;;
      kde) dock_choice=plasma ;;
      x-cinnamon | cinnamon) dock_choice=cinnamon ;;
      gnome | gnome-classic) dock_choice=dash ;;
      xfce | mate | lxde | lxqt | budgie | gnome-flashback | pantheon | dde | deepin | \
        enlightenment | ede | lumina | tde | razor | rox | cosmic) dock_choice=none ;;
      *) continue ;;
    esac
    break
  done
  printf -v "$1" '%s' "$dock_choice"
}

# dockDesktopRunningInto <variable>: sets the variable to the backend of the
# shell that owns its name on the session bus (the Unity launcher,
# plasmashell, Cinnamon, looked for in that order in one list of names), or
# to none (GNOME Shell's dash needs no shell to follow its key: the caller
# weighs its schema). One question for all: the bus daemon's list of names,
# bounded by a timeout, activating nothing.
dockDesktopRunningInto() {
  local dock_names dock_choice=none
  dock_names=$(gdbus call --session --timeout 3 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames 2>/dev/null) || dock_names=""
  if [[ $dock_names == *"'com.canonical.Unity.Launcher'"* ]]; then
    dock_choice=unity
  elif [[ $dock_names == *"'org.kde.plasmashell'"* ]]; then
    dock_choice=plasma
  elif [[ $dock_names == *"'org.Cinnamon'"* ]]; then
    dock_choice=cinnamon
  fi
  printf -v "$1" '%s' "$dock_choice"
}

# dockBusNameOwned <name>: 0 when a program owns the name on the session
# bus. Only the bus daemon is asked, so nothing gets activated, and the
# timeout bounds a bus that does not answer.
dockBusNameOwned() {
  local reply
  reply=$(gdbus call --session --timeout 3 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    "$1" 2>/dev/null) || return 1
  [[ "$reply" == "(true,)" ]]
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

# dockJqInto <variable>: sets the variable to the jq to use: the one the
# package carries beside the library (install reads the archive's, the
# uninstall the installed one), else the system's; 1 when there is none.
dockJqInto() {
  local dock_jq_found=${BASH_SOURCE[0]%/*}/jq
  if [[ ! -x $dock_jq_found ]]; then
    dock_jq_found=$(command -v jq) || return 1
  fi
  printf -v "$1" '%s' "$dock_jq_found"
}

# dockJsonItemsInto <array variable> <JSON array>: sets the array to the
# array's items, each as the JSON text of a string (one line: jq escapes
# every line break), in their order. The items' own characters never reach a
# shell word: they stay JSON. 1 when the text is not an array of strings, or
# no jq is there.
dockJsonItemsInto() {
  local dock_jq dock_lines
  dockJqInto dock_jq || return 1
  # shellcheck disable=SC2016 # jq's program, not the shell's
  dock_lines=$("$dock_jq" -r 'if type == "array" and all(.[]; type == "string")
    then .[] | tojson else error("not a list of strings") end' <<<"$2" 2>/dev/null) || return 1
  local -n dock_json_items=$1
  # shellcheck disable=SC2034 # the caller's array, by name
  dock_json_items=()
  # shellcheck disable=SC2034 # the caller's array, by name
  [[ -z $dock_lines ]] || mapfile -t dock_json_items <<<"$dock_lines"
}

# dockJsonItemOf <variable> <string>: sets the variable to the string as
# JSON text, as dockJsonItemsInto gives items; 1 without jq.
dockJsonItemOf() {
  local dock_jq dock_text
  dockJqInto dock_jq || return 1
  # shellcheck disable=SC2016 # jq's variable, not the shell's
  dock_text=$("$dock_jq" -n -r --arg item "$2" '$item | tojson') || return 1
  printf -v "$1" '%s' "$dock_text"
}

# dockJsonListOf <variable> [<item>...]: sets the variable to the JSON array
# (one line) of the items, each the JSON text of a string as
# dockJsonItemsInto gives them.
dockJsonListOf() {
  local dock_jq dock_text
  dockJqInto dock_jq || return 1
  if (($# > 1)); then
    dock_text=$(printf '%s\n' "${@:2}" | "$dock_jq" -c -s 'map(strings)') || return 1
  else
    dock_text="[]"
  fi
  printf -v "$1" '%s' "$dock_text"
}

# dockJsonListWithItem <variable> <JSON array> <name> <earlier JSON array>:
# sets the variable to the array with the name added where
# dockListWithItem puts it among the earlier items (an earlier list that is
# no array of strings counts as none); to nothing when the array holds the
# name already. 1 when the array is not a list of strings.
dockJsonListWithItem() {
  local -a dock_now dock_before=()
  local dock_wanted dock_placed
  dockJsonItemsInto dock_now "$2" || return 1
  dockJsonItemOf dock_wanted "$3" || return 1
  if dockItemsHold "$dock_wanted" "${dock_now[@]}"; then
    printf -v "$1" '%s' ""
    return 0
  fi
  dockJsonItemsInto dock_before "$4" || dock_before=()
  dock_placed=$(dockListWithItem "$(dockLinesOf "${dock_now[@]}")" "$dock_wanted" \
    "$(dockLinesOf "${dock_before[@]}")")
  local -a dock_lines
  mapfile -t dock_lines <<<"$dock_placed"
  dockJsonListOf "$1" "${dock_lines[@]}"
}

# dockJsonListWithout <variable> <JSON array> <matcher> <name>: sets the
# variable to the array without the items for which the matcher (a
# function: <item as JSON text> <name as JSON text>) answers 0, every other
# item in its order; to nothing when none matched. 1 when the array is not
# a list of strings.
dockJsonListWithout() {
  local -a dock_items dock_kept=()
  local dock_wanted dock_item dock_dropped=no
  dockJsonItemsInto dock_items "$2" || return 1
  dockJsonItemOf dock_wanted "$4" || return 1
  for dock_item in "${dock_items[@]}"; do
    if "$3" "$dock_item" "$dock_wanted"; then
      dock_dropped=yes
    else
      dock_kept+=("$dock_item")
    fi
  done
  if [[ $dock_dropped == no ]]; then
    printf -v "$1" '%s' ""
    return 0
  fi
  dockJsonListOf "$1" "${dock_kept[@]}"
}

# dockJsonItemIs <item> <name>: the matcher of one whole item (both as JSON
# text).
dockJsonItemIs() {
  [[ $1 == "$2" ]]
}

# dockLinesOf [<item>...]: prints the items one a line; nothing for none.
dockLinesOf() {
  (($# == 0)) || printf '%s\n' "$@"
}

# dockScriptLiteralOf <variable> <JSON>: sets the variable to the JSON value
# as a literal of the shell's JavaScript, which is how a name or a list
# reaches a desktop shell's script: JSON text as jq writes it, with the two
# line separators that older JavaScript does not take in a string escaped.
# Nothing of the value can end the literal. 1 when it is no JSON, or no jq.
dockScriptLiteralOf() {
  local dock_jq dock_text
  dockJqInto dock_jq || return 1
  dock_text=$("$dock_jq" -r 'tojson | gsub("\u2028"; "\\u2028") | gsub("\u2029"; "\\u2029")' <<<"$2" 2>/dev/null) ||
    return 1
  [[ -n $dock_text ]] || return 1
  printf -v "$1" '%s' "$dock_text"
}

# dockScriptCall <variable> <bus name> <object path> <method> <script>:
# calls the desktop shell's method that runs a script, and sets the variable
# to gdbus' text of the reply. The script goes as GVariant text of a string,
# so that gdbus reads no script as a value of another type; 1 when the call
# failed or did not answer within 10 s.
dockScriptCall() {
  local dock_script=${5//\\/\\\\} dock_reply
  dock_script=${dock_script//\'/\\\'}
  dock_reply=$(gdbus call --session --timeout 10 --dest "$2" --object-path "$3" --method "$4" \
    "'$dock_script'" 2>/dev/null) || return 1
  printf -v "$1" '%s' "$dock_reply"
}

# dockScriptAnswerInto <variable> <encoded>: sets the variable to the text
# that a script's answer (korvelAnswer in the scripts) carries percent-encoded:
# only letters, digits and - _ . ~ % pass gdbus' quoting unchanged, so a
# script answers in those. 1 for anything else.
dockScriptAnswerInto() {
  [[ $2 =~ ^([A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})*$ ]] || return 1
  printf -v "$1" '%b' "${2//%/\\x}"
}

# dockScriptAnswerJsInto <variable>: sets the variable to the JavaScript of
# korvelAnswer(value): the value as JSON, percent-encoded, as
# dockScriptAnswerInto reads it back.
dockScriptAnswerJsInto() {
  # shellcheck disable=SC2016 # JavaScript, not the shell's
  printf -v "$1" '%s' 'function korvelAnswer(value) {
  return encodeURIComponent(JSON.stringify(value)).replace(/[!*()\x27]/g, function (c) {
    return "%" + c.charCodeAt(0).toString(16).toUpperCase();
  });
}'
}
